/*
 * \brief  Telemetry of the platform's last boot
 */

/* Genode includes */
#include <base/log.h>

/* local includes */
#include <agent/core/string.h>
#include <agent/reporting/lastboot_telemetry.h>

using namespace Genode;


void Azure_iot_agent::Device_lastboot_telemetry::send()
{
	_rom.update();
	if (!_rom.valid()) {
		warning("'lastboot' ROM has no content, no 'lastboot' telemetry sent");
		return;
	}

	using Text = String<33>;

	/* up to the first NUL, which the page-sized ROM holds after shorter text */
	Text text { Cstring(_rom.local_addr<char const>(), min(_rom.size(), Text::capacity() - 1)) };

	if (Talvessa::ends_with(text, "\n"))
		text = Talvessa::cut_end(text, 1);

	_publish(JSON::Object::new_string(text));
}
