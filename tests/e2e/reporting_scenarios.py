"""
The device's state reporting end to end: state ROMs written while the agent
runs reach the twin's reported properties at the cloud, and the telemetry
messages arrive in their order, also across a broker restart. The ROMs in HID
give the cloud what they give in XML.
"""

import json
import re
import time

from device_run import LASTBOOT

PLATFORM_STATE = ('<state version="4"><child name="nic" binary="nic_drv" version="2.1"'
                  ' ram="8388608"><ram quota="8388608" used="4096"/></child>'
                  '<child name="fs" binary="vfs" version="1.0"/><default caps="100"/></state>')

PLATFORM_STATE_HID = ('state\n'
                      '  version: 4\n'
                      '  + child nic | binary: nic_drv | version: 2.1 | ram: 8388608\n'
                      '    + ram | quota: 8388608 | used: 4096\n'
                      '  + child fs\n'
                      '    binary: vfs\n'
                      '    version: 1.0\n'
                      '  + default | caps: 100\n'
                      '-\n')

PLATFORM_REPORTED = {'@type': 'state', '@content': [
	{'@type': 'child', 'binary': 'nic_drv', 'name': 'nic', 'version': '2.1'},
	{'@type': 'child', 'binary': 'vfs', 'name': 'fs', 'version': '1.0'}]}


def dynamic_state(app, version, hid=False):
	if hid:
		return 'state\n  + child %s\n    binary: %s\n    version: %s\n    caps: 300\n-\n' % (
			app, app, version)
	return '<state><child name="%s" binary="%s" version="%s" caps="300"/></state>' % (
		app, app, version)


def download_state(path, state, hid=False):
	if hid:
		return 'state\n  + archive | path: %s | state: %s\n-\n' % (path, state)
	return '<state><archive path="%s" state="%s"/></state>' % (path, state)


def unversioned_platform_state(hid=False):
	"""A platform state that the agent cannot report: its child has no version."""
	if hid:
		return 'state\n  + child nic | binary: nic_drv\n-\n'
	return '<state><child name="nic" binary="nic_drv"/></state>'


def dynamic_reported(app, version):
	return {'@type': 'state', '@content': [
		{'@type': 'child', 'binary': app, 'name': app, 'version': version}]}


def dynamic_rom(app, version):
	"""The JSON form of dynamic_state(APP, VERSION), as resource consumption sends it."""
	return {'@type': 'state', '@content': [
		{'@type': 'child', 'name': app, 'binary': app, 'version': version, 'caps': '300',
		 '@content': []}]}


TIMESTAMP = re.compile(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.0000000Z$')


def kind(event):
	"""What a telemetry message is: its type, and the environment of resource consumption."""
	message = event['payload']
	if message['type'] == 'resource_consumption':
		return 'resource_consumption ' + message['value']['exec_env']
	return message['type']


def start_with_state(run, hid=False):
	"""The usual start, with the platform and dynamic state ROMs there before the agent, in
	XML or, if HID is true, in HID as the settings and the version too."""
	run.make_pki()
	run.start_cloud()
	run.write_roms(hid=hid)
	run.set_rom('platform_state', PLATFORM_STATE_HID if hid else PLATFORM_STATE)
	run.set_rom('dynamic_state', dynamic_state('shell', '1', hid))
	run.start_agent()
	run.wait_log('entering loop state')


def wait_reported(run, key, value, timeout=30):
	"""The cloud's reported document once it holds VALUE as the one element under KEY."""
	def holds():
		reported = run.ctl('twin')['twin']['reported']
		return reported if reported.get(key) == [value] else None
	return run.wait_for(holds, timeout, "'%s' in the cloud's reported properties" % key)


def state_reporting(run, hid=False):
	"""State ROMs reach the cloud's reported properties; telemetry comes in its order."""
	start_with_state(run, hid)

	# the first connection: lastboot, the two environments with state, connect
	telemetry = run.wait_events('telemetry', 4)
	assert [kind(t) for t in telemetry] == [
		'lastboot', 'resource_consumption platform', 'resource_consumption dynamic',
		'connect'], [t['payload'] for t in telemetry]
	assert telemetry[0]['payload']['value'] == LASTBOOT.rstrip('\n'), telemetry[0]
	assert telemetry[2]['payload']['value']['rom'] == dynamic_rom('shell', '1'), telemetry[2]
	connect = telemetry[3]['payload']['value']
	assert list(connect) == ['retries', 'timestamp'] and connect['retries'] == 0, connect
	assert TIMESTAMP.match(connect['timestamp']), connect
	assert all(t['device'] == run.identity for t in telemetry), telemetry

	# the first patch already holds every ROM that had content at the start, and the
	# download state reported empty if the twin's first answer was applied already
	patch = run.wait_event('reported_patch')
	assert patch['rid'] == 'twin_patch_1', patch
	assert list(patch['payload']) in (['version', 'platform_state', 'dynamic_state'],
	                                  ['version', 'platform_state', 'dynamic_state',
	                                   'download_state']), patch
	assert patch['payload']['platform_state'] == [PLATFORM_REPORTED], patch
	version = wait_reported(run, 'dynamic_state', dynamic_reported('shell', '1'))['$version']

	# ROMs written while the agent runs: in the cloud's twin, with a newer version
	seen = run.events()[-1]['seq']
	run.set_rom('dynamic_state', dynamic_state('editor', '7', hid))
	run.set_rom('download_state', download_state('talvessa/pkg/editor/7', 'done', hid))
	reported = wait_reported(run, 'dynamic_state', dynamic_reported('editor', '7'))
	assert reported['$version'] > version, (reported, version)
	reported = wait_reported(run, 'download_state', {'@type': 'state', '@content': [
		{'@type': 'archive', 'path': 'talvessa/pkg/editor/7', 'state': 'done',
		 '@content': []}]})
	change = run.wait_event('telemetry', lambda e: kind(e) == 'resource_consumption dynamic',
	                        after=seen)
	assert change['payload']['value']['rom'] == dynamic_rom('editor', '7'), change

	# at most one patch a second, each answered with the cloud's new version
	patches = [p for p in run.events('reported_patch') if p['seq'] > seen]
	assert 1 <= len(patches) <= 2, patches
	for p in patches:
		answer = run.patch_answer(p)
		assert answer['status'] == 204 and answer['version'] > version, answer

	# a state the agent cannot report keeps the previous value in the cloud
	run.set_rom('platform_state', unversioned_platform_state(hid))
	run.wait_log("Failed to report malformed 'platform_state' ROM")
	time.sleep(1.5)   # a tick of the twin-update timer
	assert run.ctl('twin')['twin']['reported']['platform_state'] == [PLATFORM_REPORTED]
	assert run.agent_alive()


def reporting_across_broker_restart(run):
	"""After a broker restart only "connect" is sent again, and reported changes go on."""
	start_with_state(run)
	run.wait_events('telemetry', 4)
	reconnect = run.restart_broker()

	# what the device publishes on the telemetry topic after reconnecting, as its broker sees it
	def telemetry_publishes():
		return [e for e in run.events('broker', what='publish', service='hub')
		        if e['seq'] > reconnect['seq'] and '/messages/events/' in e['topic']]
	run.wait_for(telemetry_publishes, 30, 'telemetry after the reconnection')
	again = run.wait_event('telemetry', after=reconnect['seq'])
	assert kind(again) == 'connect', again
	assert isinstance(again['payload']['value']['retries'], int), again

	# a state change after the restart reaches the cloud as patch and telemetry
	run.set_rom('dynamic_state', dynamic_state('editor', '8'))
	wait_reported(run, 'dynamic_state', dynamic_reported('editor', '8'))
	change = run.wait_event('telemetry', lambda e: kind(e) == 'resource_consumption dynamic',
	                        after=reconnect['seq'])
	assert change['payload']['value']['rom'] == dynamic_rom('editor', '8'), change

	# nothing but "connect" and that change was sent since the reconnection
	publishes = telemetry_publishes()
	assert len(publishes) == 2, publishes
	assert [kind(t) for t in run.events('telemetry') if t['seq'] > reconnect['seq']] == [
		'connect', 'resource_consumption dynamic']
	assert run.agent_alive()


def state_reporting_hid(run):
	"""The same with the state ROMs, the settings and the version in HID."""
	state_reporting(run, hid=True)


# one publish period of the reported properties, and slack for a loaded machine
PUBLISH_PERIOD = 1.0
SLACK = 0.5


def mark(run):
	"""An event of the cloud's log of this moment."""
	run.ctl('ping')
	return run.events('control', command='ping')[-1]


def next_patch_holds(run, key, value, after):
	"""
	The first reported patch after the event AFTER holds VALUE under KEY, the
	hub took it, and it arrived within a publish period of AFTER
	"""
	patch = run.wait_event('reported_patch', after=after['seq'])
	assert patch['payload'].get(key) == [value], patch['payload']
	answer = run.patch_answer(patch)
	assert answer['status'] == 204, answer
	assert patch['time'] - after['time'] <= PUBLISH_PERIOD + SLACK, (patch, after)
	assert run.ctl('twin')['twin']['reported'][key] == [value]


def bad_rom_holds_back_no_other(run):
	"""
	A ROM that IoT Hub would refuse as it is (a key with '.', twelve levels)
	reaches the twin within IoT Hub's limits; a patch that the hub refuses
	costs only its key: another ROM's change reaches the twin within one
	publish period after either
	"""
	start_with_state(run)
	run.wait_event('reported_patch')
	time.sleep(PUBLISH_PERIOD)

	nested = '<n>' * 11 + '</n>' * 11
	run.set_rom('nic_router_config', '<config ver.major="1">%s</config>' % nested)
	patch = run.wait_event('reported_patch', lambda e: 'nic_router_config' in e['payload'])
	written = patch['payload']['nic_router_config'][0]
	assert written['ver%2Emajor'] == '1', written
	assert 'deeper than 10 levels' in json.dumps(written), written
	run.wait_log("reported 'nic_router_config' kept within IoT Hub's limits")

	written_at = mark(run)
	run.set_rom('version', '<version value="2"/>')
	next_patch_holds(run, 'version', {'@type': 'version', 'value': '2', '@content': []},
	                 written_at)

	# the hub refuses the next patch, which holds one ROM's change alone
	run.ctl('fail_next', what='twin_patch', status=400)
	run.set_rom('dynamic_state', dynamic_state('refused', '1'))
	refused = run.wait_event('twin_response', status=400)
	line = run.wait_log("refused with status 400: 'dynamic_state'")
	assert refused['topic'].split('rid=')[1] in run.log_lines()[line], run.log_lines()[line]

	written_at = mark(run)
	run.set_rom('version', '<version value="3"/>')
	next_patch_holds(run, 'version', {'@type': 'version', 'value': '3', '@content': []},
	                 written_at)

	# the refused value is not sent again, a new one is
	time.sleep(2 * PUBLISH_PERIOD)
	assert not [e for e in run.events('reported_patch', after=refused['seq'])
	            if 'dynamic_state' in e['payload']]
	written_at = mark(run)
	run.set_rom('dynamic_state', dynamic_state('taken', '1'))
	next_patch_holds(run, 'dynamic_state', dynamic_reported('taken', '1'), written_at)
	assert run.agent_alive()


ALL = {
	'state_reporting':                 state_reporting,
	'state_reporting_hid':             state_reporting_hid,
	'bad_rom_holds_back_no_other':     bad_rom_holds_back_no_other,
	'reporting_across_broker_restart': reporting_across_broker_restart,
}
