#
# The agent's src archive: its target.mk, the descriptions of our libraries
# that it links and, at the archive's top, the sources of both
#
SRC_DIR := src/app/cloudlink
include $(GENODE_DIR)/repos/base/recipes/src/content.inc

MIRROR_FROM_REP_DIR := lib/mk/talvessa.inc \
                       lib/mk/talvessa_json.mk lib/import/import-talvessa_json.mk \
                       lib/mk/talvessa_mqtt.mk lib/import/import-talvessa_mqtt.mk \
                       lib/mk/talvessa_text.mk lib/import/import-talvessa_text.mk \
                       lib/mk/talvessa_logging.mk lib/import/import-talvessa_logging.mk

content: $(MIRROR_FROM_REP_DIR)

$(MIRROR_FROM_REP_DIR):
	$(mirror_from_rep_dir)

include $(REP_DIR)/lib/mk/talvessa.inc

SOURCE_DIRS := agent/core agent/check agent/azure agent/reporting agent/management agent/upload \
               json mqtt text logging

content: $(SOURCE_DIRS)

$(SOURCE_DIRS):
	mkdir -p $@
	cp $(wildcard $(addprefix $(TALVESSA_DIR)/$@/*,.h .cc)) $@
