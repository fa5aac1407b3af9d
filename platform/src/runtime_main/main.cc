/*
 * \brief  main() of a component binary
 */

/* local includes */
#include <host/component_main.h>

int main(int argc, char **argv) { return Genode::Host::component_main(argc, argv); }
