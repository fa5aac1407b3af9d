#
# Log lines of the components' code: outside text escaped, and a failure that
# an activity repeats on every tick held back while it repeats itself
#
include $(REP_DIR)/lib/import/import-talvessa_logging.mk

SRC_CC = logging/escaped.cc \
         logging/log.cc \
         logging/repetition.cc

vpath %.cc $(TALVESSA_DIR)
