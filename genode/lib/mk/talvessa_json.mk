#
# JSON values on json-c, the tokenizer, and the JSON form of XML nodes in both
# directions, used by the MQTT client and by the agent
#
include $(REP_DIR)/lib/import/import-talvessa_json.mk

SRC_CC = json/object.cc \
         json/tokenizer.cc \
         json/parser.cc \
         json/xml.cc \
         json/depth.cc

LIBS += libc stdcxx jsonc talvessa_text talvessa_logging

vpath %.cc $(TALVESSA_DIR)
