/*
 * \brief  main() of the host binary of cloudlink
 *
 * On the host, 'cloudlink --check --rom-dir DIR --report-dir DIR' checks the
 * set-up that a normal run with these folders would use and ends with 0 only
 * when every check passed. On Genode the component is started by its parent
 * and the check is asked for by "agent_config".
 */

/* Genode includes */
#include <host/component_main.h>

/* libc includes */
#include <string.h>

/* local includes */
#include <agent/check/self_check.h>


int main(int argc, char **argv)
{
	int kept = 0;
	for (int i = 0; i < argc; i++) {
		if (i > 0 && !strcmp(argv[i], "--check"))
			Azure_iot_agent::Self_check::alone = true;
		else
			argv[kept++] = argv[i];
	}
	return Genode::Host::component_main(kept, argv);
}
