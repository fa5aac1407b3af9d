/*
 * \brief  Deploy file of the dynamic subsystem, members of 'Main'
 */

/* local includes */
#include <agent/core/main.h>

using namespace Genode;


void Main::_write_deploy_file(char const *key)
{
	/* one reader for every attempt of the report, so each warning is given once */
	Management::Desired_slices slices { };

	/* every desired application, installed or not yet, so that a refusal comes at once */
	auto fit = [&] {
		bool result = true;
		slices.for_each(_device_twin.desired, key, [&] (Management::Slice const &slice) {
			result &= slice.fits_report(); });
		return result;
	};

	_dynamic_deploy_file.write(fit, [&] (Xml_generator &xml) {
		slices.for_each(_device_twin.desired, key, [&] (Management::Slice const &slice) {
			if (_depot_installer->installed(slice.pkg))
				Management::Deploy_file::write_start_node(xml, slice); }); });
}


void Main::_on_install_package_success(Management::Depot_archive const &)
{
	/* the request that just completed is gone already */
	bool pending = false;
	_depot_installer->for_each_request([&] (Management::Depot_download_request const &) {
		pending = true; });

	if (!pending)
		_write_deploy_file("dynamic");
}
