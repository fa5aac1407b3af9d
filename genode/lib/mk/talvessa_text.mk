#
# Rules for text from outside that goes into a report, for both programs
#
include $(REP_DIR)/lib/import/import-talvessa_text.mk

SRC_CC = text/outside_text.cc

LIBS += talvessa_logging

vpath %.cc $(TALVESSA_DIR)
