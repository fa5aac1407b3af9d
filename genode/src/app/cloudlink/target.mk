#
# cloudlink, the management agent
#
# The JSON layer brings json-c, the MQTT client libmosquitto. The global
# device endpoint of the Device Provisioning Service is a build setting:
# make app/cloudlink CLOUDLINK_DPS_ENDPOINT=<host>
#
TARGET = cloudlink

include $(REP_DIR)/lib/mk/talvessa.inc

# start-up, settings, the connection state machine and shared helpers
SRC_CC  = agent/core/main.cc \
          agent/core/callbacks.cc \
          agent/core/azure.cc \
          agent/core/timestamp.cc

# self-check of the set-up, at start-up when "agent_config" asks for it, and the
# device certificate's end
SRC_CC += agent/check/main_check.cc \
          agent/check/self_check.cc \
          agent/check/certificate_lifetime.cc \
          agent/check/tls_files.cc \
          agent/check/endpoint.cc

# DPS provisioning, the IoT Hub session and direct methods
SRC_CC += agent/azure/provisioning_client.cc \
          agent/azure/provisioning.cc \
          agent/azure/hub_client.cc \
          agent/azure/hub_session.cc \
          agent/azure/direct_method.cc

# reported properties and telemetry
SRC_CC += agent/reporting/rom_reported_generator.cc \
          agent/reporting/exec_env_state_reported_generator.cc \
          agent/reporting/reported_limits.cc \
          agent/reporting/reported_publication.cc \
          agent/reporting/telemetry.cc \
          agent/reporting/lastboot_telemetry.cc \
          agent/reporting/connect_telemetry.cc \
          agent/reporting/resource_consumption_telemetry.cc \
          agent/reporting/hub_telemetry.cc

# desired properties, deploy file, depot installer, config reports and system control
SRC_CC += agent/management/desired_properties.cc \
          agent/management/dynamic_deploy.cc \
          agent/management/depot_installer.cc \
          agent/management/deploy_file.cc \
          agent/management/config_report.cc \
          agent/management/system.cc

# file upload: the IoT Hub file-upload API and blob storage over HTTPS
SRC_CC += agent/upload/readonly_file.cc \
          agent/upload/directory.cc \
          agent/upload/https_exchange.cc \
          agent/upload/file_uploader.cc

LIBS    = base libc curl libssl libcrypto azure_iot_sdk talvessa_json talvessa_mqtt talvessa_text \
          talvessa_logging

INC_DIR += $(TALVESSA_DIR)

CLOUDLINK_DPS_ENDPOINT ?= global.azure-devices-provisioning.net

CC_CXX_OPT += -DCLOUDLINK_DPS_ENDPOINT='"$(CLOUDLINK_DPS_ENDPOINT)"'

vpath %.cc $(TALVESSA_DIR)
