#
# MQTT client of the agent's cloud connections, on libmosquitto over TLS
#
# libssl is libmosquitto's own OpenSSL, through which the client reads a
# peer's late TLS alert.
#
include $(REP_DIR)/lib/import/import-talvessa_mqtt.mk

SRC_CC = mqtt/client.cc \
         mqtt/error_text.cc \
         mqtt/peer_alert.cc \
         mqtt/subscriptions.cc

LIBS += libc stdcxx mosquitto libssl libcrypto talvessa_json talvessa_logging

vpath %.cc $(TALVESSA_DIR)
