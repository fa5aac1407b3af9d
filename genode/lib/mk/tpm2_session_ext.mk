#
# Session-callback extension of the tpm2 OpenSSL provider
#
# A shared library: certforge registers the callbacks before it loads the
# provider, and the provider, loaded as a module of its own, reaches the same
# registered callbacks by linking this library too.
#
include $(REP_DIR)/lib/import/import-tpm2_session_ext.mk

SRC_C = tpm2_ext/session_callbacks.c

LIBS += libc tss2_esys

SHARED_LIB = yes

vpath %.c $(TALVESSA_DIR)
