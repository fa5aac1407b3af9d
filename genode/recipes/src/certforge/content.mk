#
# The identity tool's src archive: its target.mk, the descriptions of the
# session-callback extension and of our libraries that it links and, at the
# archive's top, the sources of all of them
#
SRC_DIR := src/app/certforge
include $(GENODE_DIR)/repos/base/recipes/src/content.inc

MIRROR_FROM_REP_DIR := lib/mk/talvessa.inc \
                       lib/mk/tpm2_session_ext.mk lib/import/import-tpm2_session_ext.mk \
                       lib/mk/talvessa_text.mk lib/import/import-talvessa_text.mk \
                       lib/mk/talvessa_logging.mk lib/import/import-talvessa_logging.mk

content: $(MIRROR_FROM_REP_DIR)

$(MIRROR_FROM_REP_DIR):
	$(mirror_from_rep_dir)

include $(REP_DIR)/lib/mk/talvessa.inc

SOURCE_DIRS := certforge text logging tpm2_ext

content: $(SOURCE_DIRS)

$(SOURCE_DIRS):
	mkdir -p $@
	cp $(wildcard $(addprefix $(TALVESSA_DIR)/$@/*,.h .cc .c)) $@
