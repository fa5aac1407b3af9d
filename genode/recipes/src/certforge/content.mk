#
# The identity tool's src archive: its target.mk, the description of the
# session-callback extension and, at the archive's top, the sources of both
#
SRC_DIR := src/app/certforge
include $(GENODE_DIR)/repos/base/recipes/src/content.inc

MIRROR_FROM_REP_DIR := lib/mk/talvessa.inc \
                       lib/mk/tpm2_session_ext.mk lib/import/import-tpm2_session_ext.mk

content: $(MIRROR_FROM_REP_DIR)

$(MIRROR_FROM_REP_DIR):
	$(mirror_from_rep_dir)

include $(REP_DIR)/lib/mk/talvessa.inc

SOURCE_DIRS := certforge tpm2_ext

content: $(SOURCE_DIRS)

$(SOURCE_DIRS):
	mkdir -p $@
	cp $(wildcard $(addprefix $(TALVESSA_DIR)/$@/*,.h .cc .c)) $@
