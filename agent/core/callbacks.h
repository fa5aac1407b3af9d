/*
 * \brief  Static callbacks into 'Main'
 *
 * The MQTT client and the depot installer hand their callbacks no context
 * argument, so they reach 'Main' through the process-wide hook '_main' and
 * run its member of the same name inside 'Libc::with_libc'. A member of
 * 'Main' defined in a subsystem's folder hands these on to the client or the
 * installer.
 */

#ifndef _AGENT__CORE__CALLBACKS_H_
#define _AGENT__CORE__CALLBACKS_H_

/* local includes */
#include <agent/management/depot_archive.h>
#include <mqtt/client.h>

class Main;

namespace Cloudlink {

	/* the one 'Main', set right after it was built */
	extern Main *_main;

	void _on_mqtt_provisioning_client_connect(unsigned long retries);
	void _on_register(MQTT::Topic const &topic, JSON::Object const &payload);
	void _on_mqtt_hub_client_connect(unsigned long retries);
	void _on_direct_method(MQTT::Topic const &topic, JSON::Object const &payload);
	void _on_twin_response(MQTT::Topic const &topic, JSON::Object const &payload);
	void _on_install_package_success(Management::Depot_archive const &archive);
}

#endif /* _AGENT__CORE__CALLBACKS_H_ */
