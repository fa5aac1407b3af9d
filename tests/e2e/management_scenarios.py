"""The end-to-end scenarios of deployment management, each a function of a Device_run.

The depot download manager is played by tools/depotsim, which answers the
agent's "installation" report through the "download_state" ROM, in XML or, as
in the scenario desired_deploy_hid, in HID.
"""

import json
import os

TEMPLATE = ('<deploy arch="arm_v8a">\n'
            '\t<common_routes>\n'
            '\t\t<service name="ROM" label_last="ld.lib.so"> <parent/> </service>\n'
            '\t</common_routes>\n'
            '\t<start name="from_template" pkg="talvessa/pkg/template/1"/>\n'
            '</deploy>\n')

TEMPLATE_HID = ('deploy\n'
                '  arch: arm_v8a\n'
                '  + common_routes\n'
                '    + service ROM | label_last: ld.lib.so\n'
                '      + parent\n'
                '  + start from_template | pkg: talvessa/pkg/template/1\n'
                '-\n')

WEATHER = 'talvessa/pkg/weather/2026-01-10'
LOGGER = 'talvessa/pkg/logger/2026-01-10'

DESIRED = {
	'dynamic': {'deploy': [
		{'start': {'name': 'weather', 'pkg': WEATHER, 'version': '3'}},
		{'start': {'name': 'logger', 'pkg': LOGGER}}]},
	'nic_router_config': {'@type': 'config', '@content': [
		{'@type': 'domain', 'name': 'uplink', '@content': []}]},
}


def deploy_report(starts):
	"""The template without its start nodes, then STARTS as (name, pkg, version)."""
	return ('<config arch="arm_v8a">\n'
	        '\t<common_routes>\n'
	        '\t\t<service name="ROM" label_last="ld.lib.so">\n'
	        '\t\t\t<parent/>\n'
	        '\t\t</service>\n'
	        '\t</common_routes>\n'
	        + ''.join('\t<start name="%s" pkg="%s" version="%s"/>\n' % s for s in starts)
	        + '</config>\n')


def start_with_desired(run, desired, *depot_options, hid=False):
	"""Cloud with DESIRED as the twin's desired properties, the deploy template, the stand-in
	for the download manager (which answers two seconds after each installation, long enough
	for the agent's once-a-second patch to publish what it reported meanwhile), and the agent;
	the ROMs and the download manager's verdicts in HID if HID is true."""
	run.make_pki()
	path = os.path.join(run.dir, 'desired.json')
	with open(path, 'w') as f:
		json.dump(desired, f)
	run.start_cloud('--desired', path)
	run.write_roms(hid=hid)
	run.set_rom('dynamic_deploy', TEMPLATE_HID if hid else TEMPLATE)
	run.start_download_manager('--delay', '2', *depot_options, *(['--hid'] if hid else []))
	run.start_agent()


def wait_report(run, name, text, timeout=60):
	run.wait_for(lambda: run.report_text(name) == text, timeout,
	             "the report '%s' to be\n%s\n(it is\n%s)" % (name, text, run.report_text(name)))


def desired_deploy(run, hid=False):
	"""Desired packages are installed through the download manager and then started."""
	start_with_desired(run, DESIRED, hid=hid)

	# both packages requested, in ascending path order
	wait_report(run, 'installation',
	            '<installation arch="arm_v8a">\n'
	            '\t<archive path="%s" source="false"/>\n'
	            '\t<archive path="%s" source="false"/>\n'
	            '</installation>\n' % (LOGGER, WEATHER))

	# the applications start once the download manager has installed both
	wait_report(run, 'dynamic_deploy', deploy_report([('weather', WEATHER, '3'),
	                                                  ('logger', LOGGER, '0')]))
	for package in (WEATHER, LOGGER):
		run.wait_log("'%s' installed successfully" % package)
	assert run.report_text('nic_router_config') == (
		'<config>\n\t<domain name="uplink"/>\n</config>\n'), run.report_text('nic_router_config')

	# the cloud sees the download state reported empty, then as the manager reports it
	def download_state(event):
		return event['payload'].get('download_state')
	def manager_state(state):
		return [{'@type': 'state', '@content': [
			{'@type': 'archive', 'path': path, 'state': state, '@content': []}
			for path in (LOGGER, WEATHER)]}]
	seen = run.wait_event('reported_patch', lambda e: download_state(e) == [{'@type': 'empty'}])
	for state in ('download', 'done'):
		seen = run.wait_event('reported_patch',
		                      lambda e: download_state(e) == manager_state(state),
		                      after=seen['seq'])

	# a patch without "dynamic" replaces the document: nothing is started any more
	writes = len([l for l in run.log_lines() if "writing deploy file 'dynamic_deploy'" in l])
	run.ctl('desired', patch={'installation': {'image': []}})
	run.wait_log("writing deploy file 'dynamic_deploy'", count=writes + 1)
	wait_report(run, 'dynamic_deploy', deploy_report([]))
	wait_report(run, 'installation', '<installation arch="arm_v8a"/>\n')
	assert run.agent_alive()


def desired_package_fails(run):
	"""A package the download manager cannot fetch is not started, and neither is the other
	until the next desired document."""
	start_with_desired(run, DESIRED, '--outcome', WEATHER + '=unavailable')

	run.wait_log("failed to install '%s': unavailable" % WEATHER)
	run.wait_log("'%s' installed successfully" % LOGGER)
	assert run.report_text('dynamic_deploy') == deploy_report([]), \
		run.report_text('dynamic_deploy')

	# the same document again: the installed package starts with the first write
	run.ctl('desired', patch=DESIRED)
	wait_report(run, 'dynamic_deploy', deploy_report([('logger', LOGGER, '0')]))
	run.wait_log("failed to install '%s': unavailable" % WEATHER, count=2)
	assert run.report_text('dynamic_deploy') == deploy_report([('logger', LOGGER, '0')])


def desired_deploy_hid(run):
	"""The same with the ROMs, the deploy template and the download manager's verdicts in HID:
	the same installations, deploy configuration and reported properties."""
	desired_deploy(run, hid=True)


ALL = {
	'desired_deploy':        desired_deploy,
	'desired_deploy_hid':    desired_deploy_hid,
	'desired_package_fails': desired_package_fails,
}
