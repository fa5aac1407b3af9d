#
# Users of the library include its headers as <text/*.h>
#
include $(dir $(lastword $(MAKEFILE_LIST)))../mk/talvessa.inc

INC_DIR += $(TALVESSA_DIR)
