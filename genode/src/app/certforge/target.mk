#
# certforge, the identity tool
#
# It loads the tpm2 OpenSSL provider at run time; the provider reaches the
# session callbacks through the shared library tpm2_session_ext.
#
TARGET = certforge

include $(REP_DIR)/lib/mk/talvessa.inc

# start-up, the generation run with its deadline and lock, the identity,
# output files, their commit and reports
SRC_CC  = certforge/main.cc \
          certforge/generation.cc \
          certforge/deadline.cc \
          certforge/lock.cc \
          certforge/identity.cc \
          certforge/paths.cc \
          certforge/file_identity.cc \
          certforge/names.cc \
          certforge/output_file.cc \
          certforge/commit.cc \
          certforge/file_reporter.cc

# TPM preparation and the provider's session callbacks
SRC_CC += certforge/tpm.cc

# key pair, certificate request and certificate issuance
SRC_CC += certforge/keypair.cc \
          certforge/csr.cc \
          certforge/intermediate_ca.cc \
          certforge/cert.cc \
          certforge/bio.cc \
          certforge/reason.cc \
          certforge/utf8.cc

LIBS    = base libc libcrypto tss2_esys tss2_tcti_device tpm2_session_ext \
          talvessa_text talvessa_logging

INC_DIR += $(TALVESSA_DIR)

vpath %.cc $(TALVESSA_DIR)
