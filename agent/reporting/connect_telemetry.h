/*
 * \brief  Telemetry of each connection to IoT Hub
 */

#ifndef _AGENT__REPORTING__CONNECT_TELEMETRY_H_
#define _AGENT__REPORTING__CONNECT_TELEMETRY_H_

/* local includes */
#include <agent/reporting/telemetry.h>

namespace Azure_iot_agent { class Device_connect_telemetry; }


class Azure_iot_agent::Device_connect_telemetry : private Device_telemetry
{
	public:

		Device_connect_telemetry(Client &client, Topic const &topic)
		: Device_telemetry(client, topic, "connect") { }

		/**
		 * Send the connection's retry count and the current time
		 */
		void send(unsigned long retries);
};

#endif /* _AGENT__REPORTING__CONNECT_TELEMETRY_H_ */
