#
# Users of the library include its headers as <tpm2_ext/session_callbacks.h>
#
include $(dir $(lastword $(MAKEFILE_LIST)))../mk/talvessa.inc

INC_DIR += $(TALVESSA_DIR)
