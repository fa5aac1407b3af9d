/*
 * \brief  Static callbacks into 'Main'
 */

/* Genode includes */
#include <libc/component.h>

/* local includes */
#include <agent/core/callbacks.h>
#include <agent/core/main.h>


// Forwards callbacks without a context argument to the one 'Main'. The pointer is null until
// 'Libc::Component::construct' sets it, and the forwarders use it unchecked, so it must be set
// before a connection or installation starts. That function sets it ahead of '_configure' and the
// state timer.
Main *Cloudlink::_main;


void Cloudlink::_on_mqtt_provisioning_client_connect(unsigned long retries)
{
	Libc::with_libc([&] { _main->_on_mqtt_provisioning_client_connect(retries); });
}


void Cloudlink::_on_register(MQTT::Topic const &topic, JSON::Object const &payload)
{
	Libc::with_libc([&] { _main->_on_register(topic, payload); });
}


void Cloudlink::_on_mqtt_hub_client_connect(unsigned long retries)
{
	Libc::with_libc([&] { _main->_on_mqtt_hub_client_connect(retries); });
}


void Cloudlink::_on_direct_method(MQTT::Topic const &topic, JSON::Object const &payload)
{
	Libc::with_libc([&] { _main->_on_direct_method(topic, payload); });
}


void Cloudlink::_on_twin_response(MQTT::Topic const &topic, JSON::Object const &payload)
{
	Libc::with_libc([&] { _main->_on_twin_response(topic, payload); });
}


void Cloudlink::_on_install_package_success(Management::Depot_archive const &archive)
{
	// Capturing by reference is enough because 'with_libc' runs the lambda before it returns.
	Libc::with_libc([&] { _main->_on_install_package_success(archive); });
}
