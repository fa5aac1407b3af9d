#
# Users of the library include its headers as <json/*.h>
#
include $(dir $(lastword $(MAKEFILE_LIST)))../mk/talvessa.inc

INC_DIR += $(TALVESSA_DIR)
