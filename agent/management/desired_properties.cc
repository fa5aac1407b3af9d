/*
 * \brief  Twin responses and desired properties, members of 'Main'
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <agent/core/callbacks.h>
#include <agent/core/main.h>

using namespace Genode;
using Management::Depot_archive;
using Management::Depot_installer;


static bool is_a(JSON::Object const &value, char const *type) {
	return Genode::strcmp(value.type_name(), type) == 0; }


/* callback of a request whose outcome changes nothing */
static void ignore(Depot_archive const &) { }


/* request every image of desired["installation"]["image"] */
static void install_images(Depot_installer &installer, JSON::Object const &desired)
{
	if (!desired.has("installation"))
		return;

	JSON::Object const installation = desired.member("installation");
	if (!is_a(installation, "object")) {
		warning("ignoring malformed \"installation\" (not an object)");
		return;
	}
	if (!installation.has("image"))
		return;

	JSON::Object const images = installation.member("image");
	if (!is_a(images, "array")) {
		warning("ignoring malformed \"image\" (not an array)");
		return;
	}

	for (size_t i = 0; i < images.length(); i++) {
		JSON::Object const entry = images.at(i);
		if (!is_a(entry, "object")) {
			warning("ignoring malformed \"image\" entry (not an object)");
			continue;
		}
		try { installer.install_image(entry.string<100>("path"), ignore, ignore); }
		catch (JSON::Exception const &) { warning("ignoring malformed \"image\" entry"); }
	}
}


void Main::_on_twin_response(Name const &topic, JSON::Object const &payload)
{
	Azure::IoT_hub_client::Twin_response const response =
		_hub_client->parse_twin_topic(topic);

	/* a desired patch has none */
	Name const request_id = az_span_size(response.request_id)
		? Name(Cstring((char const *)az_span_ptr(response.request_id),
		               az_span_size(response.request_id)))
		: Name();

	if (response.status > 399) {

		/* the refused keys go out again, or alone, with the next tick */
		if (_reported_publication.refused(request_id.string(), response.status))
			_device_twin.reported_published = false;
		else
			error("Azure: invalid IoT status code: ", (unsigned)response.status);
		return;
	}

	JSON::Object desired;
	try {
		switch (response.response_type) {

		case AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_GET:
			try { desired = payload.get("desired"); }
			catch (JSON::Exception const &) {
				throw Azure::Device_twin::Exception("missing 'desired' properties"); }
			break;

		case AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_DESIRED_PROPERTIES:

			/* a patch replaces the stored document as a whole */
			desired = payload;
			break;

		case AZ_IOT_HUB_CLIENT_TWIN_RESPONSE_TYPE_REPORTED_PROPERTIES:
			_reported_publication.acknowledged(request_id.string());
			_twin_received = true;
			return;

		default:
			throw Azure::Device_twin::Exception("invalid twin response type");
		}
	}
	catch (Azure::Device_twin::Exception const &e) {
		error("failed to update device twin: ", e.message);
		_twin_received = true;
		return;
	}

	_twin_received = true;

	/* anything else would replace the device's whole desired state by nothing usable */
	if (!is_a(desired, "object")) {
		warning("ignoring malformed desired properties (not an object)");
		return;
	}
	_device_twin.desired = desired;

	/* every document brings the complete set of downloads */
	_depot_installer->clear();

	install_images(*_depot_installer, _device_twin.desired);

	Management::Desired_slices().for_each(_device_twin.desired, "dynamic",
		[&] (Management::Slice const &slice) {
			_depot_installer->install_package(slice.pkg,
			                                  Cloudlink::_on_install_package_success,
			                                  ignore); });

	/* nothing of the new document is downloaded yet */
	JSON::Object download_state;
	download_state.set("@type", JSON::Object::new_string("empty"));
	_reported_generators.download_state.report(download_state);

	_depot_installer->trigger_installation();

	_write_deploy_file("dynamic");

	/* a report that fails leaves the next one to be generated */
	auto generate = [] (Management::Config_report &report) {
		try { report.generate(); }
		catch (JSON::Exception const &) {
			error("failed to generate '", report.key(), "' config report"); } };

	log("generating config reports");
	generate(_nic_router_config_report);
	generate(_management_deploy_report);
}
