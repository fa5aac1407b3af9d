"""
Faults inflicted on the agent, end to end, each followed by a check that it
still works: restarts, outages and refusals of the cloud's brokers, TLS
peers it must refuse, bad input from the cloud and from the device's ROMs,
and bursts of messages.
"""

import os
import socket
import subprocess
import time

from scenarios import HUB_SUBSCRIPTIONS, broker_events_after, tls_refused, self_signed
from upload_scenarios import upload_logs, write_logs

DESIRED_PATCH = '$iothub/twin/PATCH/properties/desired/?$version=%d'

PLATFORM_STATE = ('<state><child name="nic" binary="nic_drv" version="2.1" ram="8M"/>'
                  '<child name="fs" binary="vfs" version="1.0"/><default caps="100"/></state>')
PLATFORM_REPORTED = {'@type': 'state', '@content': [
	{'@type': 'child', 'binary': 'nic_drv', 'name': 'nic', 'version': '2.1'},
	{'@type': 'child', 'binary': 'vfs', 'name': 'fs', 'version': '1.0'}]}


def version_rom(n):
	return '<version value="%s"/>' % n


def version_reported(n):
	return {'@type': 'version', 'value': str(n), '@content': []}


def dynamic_rom(app):
	return '<state><child name="%s" binary="%s" version="1" caps="300"/></state>' % (app, app)


def dynamic_reported(app):
	return {'@type': 'state', '@content': [
		{'@type': 'child', 'binary': app, 'name': app, 'version': '1'}]}


def still_works(run, tag, timeout=60):
	"""A desired patch is applied and a direct method answered."""
	path = 'check/image/' + tag
	run.ctl('desired', patch={'installation': {'image': [{'path': path}]}})
	run.wait_for(lambda: 'path="%s"' % path in (run.report_text('installation') or ''),
	             timeout, 'the desired patch "%s" to be applied' % tag)
	answer = run.ctl('invoke', method='test_echo', payload={'message': tag}, timeout=timeout)
	assert (answer.get('status'), answer.get('payload')) == (200, {'message': tag}), (tag, answer)
	assert run.agent_alive(), tag


def reported_state(run, expected, timeout=30):
	"""The cloud's reported properties hold EXPECTED, a dict of one value a key."""
	def holds():
		reported = run.ctl('twin')['twin']['reported']
		return all(reported.get(key) == [value] for key, value in expected.items())
	run.wait_for(holds, timeout, 'the reported properties to hold %s' % sorted(expected))


def start_in_loop(run):
	run.make_pki()
	run.start_cloud()
	run.write_roms()
	run.set_rom('platform_state', PLATFORM_STATE)
	run.set_rom('dynamic_state', dynamic_rom('shell'))
	run.start_agent()
	run.wait_log('entering loop state')


# restarts and outages of the brokers

RESTARTS = 50


def broker_restarts(run):
	"""
	50 broker restarts in the loop state: the agent reconnects and subscribes
	every time, its reported properties at the cloud follow the state ROMs,
	and its memory and file descriptors stay flat.
	"""
	start_in_loop(run)
	resources = []
	for n in range(1, RESTARTS + 1):
		reconnect = run.restart_broker()

		def resubscribed():
			topics = [e['topic'] for e in broker_events_after(run, reconnect['seq'], 'hub')
			          if e['what'] == 'subscribe']
			return topics[:3] if len(topics) >= 3 else None
		assert run.wait_for(resubscribed, 60, 'subscriptions after restart %d' % n) \
			== HUB_SUBSCRIPTIONS, n

		# the state changes on the way, and the cloud sees it
		run.set_rom('version', version_rom(n))
		if n % 10 == 0:
			run.set_rom('dynamic_state', dynamic_rom('app%d' % n))
			reported_state(run, {'version': version_reported(n),
			                     'dynamic_state': dynamic_reported('app%d' % n)})
		resources.append(run.agent_resources())
		time.sleep(1)

	# the reported properties are the state ROMs, and the empty download state of the twin
	expected = {'version': version_reported(RESTARTS), 'platform_state': PLATFORM_REPORTED,
	            'dynamic_state': dynamic_reported('app%d' % RESTARTS),
	            'download_state': {'@type': 'empty'}}
	reported_state(run, expected)
	reported = run.ctl('twin')['twin']['reported']
	assert {k: v for k, v in reported.items() if k != '$version'} == {
		k: [v] for k, v in expected.items()}, reported
	assert len(run.events('broker', what='started', service='hub')) == RESTARTS + 1
	still_works(run, 'after_restarts')

	# after the first few, neither memory nor descriptors grow with the restarts
	rss_early, fds_early = resources[9]
	rss_late, fds_late = resources[-1]
	with open(os.path.join(run.dir, 'resources.txt'), 'w') as f:
		f.write('restart memory/KiB descriptors\n')
		f.writelines('%d %d %d\n' % (n, rss, fds) for n, (rss, fds) in enumerate(resources, 1))
	assert fds_late == fds_early, resources
	assert rss_late - rss_early < 1024, resources


def brokers_down_at_start(run):
	"""Both brokers are down for a minute when the agent starts: it gets there once they are up."""
	run.make_pki()
	run.start_cloud()
	for service in ('dps', 'hub'):
		run.ctl('stop_broker', service=service)
	run.write_roms()
	run.start_agent()
	time.sleep(60)
	assert run.log_index('connected to IoT DPS') is None
	assert run.log_index("MQTT: connecting to '%s' failed" % os.environ['SANDBOX_DPS_HOST']) \
		is not None, run.log_lines()[-5:]
	for service in ('dps', 'hub'):
		run.ctl('start_broker', service=service)
	run.wait_log('entering loop state', timeout=150)
	still_works(run, 'brokers_back')


def broker_down(service):
	def scenario(run):
		run.make_pki()
		run.start_cloud()
		run.ctl('stop_broker', service=service)
		run.write_roms()
		run.start_agent()
		if service == 'hub':
			run.wait_log('provisioning successful')
		time.sleep(30)
		host = os.environ['SANDBOX_DPS_HOST' if service == 'dps' else 'SANDBOX_HUB_HOST']
		assert run.log_index("MQTT: connecting to '%s' failed" % host) is not None
		assert run.log_index('entering loop state') is None
		run.ctl('start_broker', service=service)
		run.wait_log('entering loop state', timeout=120)
		still_works(run, service + '_back')

		# and once more in the loop state: the service goes away and comes back
		if service == 'hub':
			connected = len([l for l in run.log_lines() if 'connected to IoT Hub' in l])
			run.ctl('stop_broker', service='hub')
			time.sleep(20)
			run.ctl('start_broker', service='hub')
			run.wait_log('connected to IoT Hub', count=connected + 1, timeout=120)
			still_works(run, 'hub_back_again')
	scenario.__doc__ = ('The %s broker is down at the start: the agent gets there once it is up.'
	                    % service)
	return scenario


def hub_drops_connections(run):
	"""The hub drops every connection right after CONNACK, five times: the agent gets there."""
	run.make_pki()
	run.start_cloud()
	run.ctl('drop', connects=5)
	run.write_roms()
	run.start_agent()
	run.wait_events('drop', 5, timeout=180)
	run.wait_log('entering loop state', timeout=120)
	still_works(run, 'after_drops')


# TLS peers the agent refuses

def server_self_signed(run):
	"""The server presents a self-signed certificate: the agent refuses it."""
	key, certificate = self_signed(run, 'self', '/CN=' + os.environ['SANDBOX_DPS_HOST'],
	                               'subjectAltName=DNS:%s,DNS:%s' % (
	                                   os.environ['SANDBOX_DPS_HOST'],
	                                   os.environ['SANDBOX_HUB_HOST']))
	os.replace(certificate, os.path.join(run.pki, 'server.pem'))
	os.replace(key, os.path.join(run.pki, 'server.key'))


def tls_version_refused(run):
	"""DPS speaks TLS 1.1 only: the agent, which needs 1.2 or later, refuses it."""
	run.make_pki()
	run.start_cloud()
	run.ctl('stop_broker', service='dps')
	address = socket.gethostbyname(os.environ['SANDBOX_DPS_HOST'])
	with open(os.path.join(run.dir, 'tls1_1_server.log'), 'w') as log:
		server = subprocess.Popen(['openssl', 's_server', '-accept', '%s:8883' % address,
		                           '-tls1_1', '-cipher', 'DEFAULT@SECLEVEL=0',
		                           '-cert', os.path.join(run.pki, 'server.pem'),
		                           '-key', os.path.join(run.pki, 'server.key')],
		                          stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
	try:
		time.sleep(1)
		run.write_roms()
		run.start_agent()
		failed = run.wait_log("MQTT: connecting to '%s' failed" % os.environ['SANDBOX_DPS_HOST'],
		                      count=2)
		line = run.log_lines()[failed]
		assert 'protocol' in line.lower() or 'version' in line.lower(), line
	finally:
		server.terminate()
		server.wait(timeout=10)
	with open(os.path.join(run.dir, 'tls1_1_server.log')) as f:
		served = f.read()
	assert 'ERROR' in served or 'error' in served, served
	assert run.events('broker', what='connect') == []
	assert run.events('dps_register') == []
	assert run.agent_alive()


# bad input from the cloud

def deep(levels):
	return '[' * levels + ']' * levels


BAD_PAYLOADS = [
	('not JSON', {'raw': 'this is not JSON {'}, 'MQTT: dropping message that is not JSON'),
	('empty', {'raw': ''}, None),
	('null', {'raw': 'null'}, 'ignoring malformed desired properties (not an object)'),
	('array', {'raw': '[1, {"installation": {}}]'}, 'ignoring malformed desired properties'),
	('number', {'raw': '42'}, 'ignoring malformed desired properties'),
	('string', {'raw': '"installation"'}, 'ignoring malformed desired properties'),
	('one megabyte', {'raw': '{"x": "%s"}' % ('m' * (1 << 20))}, None),
	('nested 10000 deep', {'raw': deep(10000)}, "JSON: text nested deeper than '64' levels"),
	('invalid UTF-8', {'hex': (b'{"installation": {"image": [{"path": "a/image/\xff\xfe\xc0"}]}}')
	                          .hex()}, None),
	('wrong types', {'raw': '{"installation": [], "dynamic": {"deploy": 5}}'}, None),
]


def bad_cloud_input(run):
	"""
	Payloads, topics and method calls that are no proper input, and spoilt
	answers to log uploads: each is refused or skipped, and then the agent
	applies a desired patch and answers a method.
	"""
	write_logs({'messages': b'some log\n'})
	start_in_loop(run)

	for n, (what, payload, logged) in enumerate(BAD_PAYLOADS):
		seen = len(run.log_lines())
		run.ctl('publish', topic=DESIRED_PATCH % (100 + n), **payload)
		if logged:
			run.wait_for(lambda: any(logged in line for line in run.log_lines()[seen:]), 30,
			             "'%s' after the %s payload" % (logged, what))
		still_works(run, 'payload_%d' % n)

	# topics the agent cannot take whole, and calls it cannot take
	calls = [
		('overlong desired topic', DESIRED_PATCH % 1 + '&' + 'x' * 300, '{"dynamic": {}}',
		 'MQTT: dropping message on overlong topic'),
		('overlong method topic', '$iothub/methods/POST/test_echo/?$rid=' + '7' * 300, '{}',
		 'MQTT: dropping message on overlong topic'),
		('method without request ID', '$iothub/methods/POST/reboot/', '{}',
		 'Azure: failed to parse direct method request'),
		('method payload no JSON', '$iothub/methods/POST/reboot/?$rid=900', '{"a"',
		 'MQTT: dropping message that is not JSON'),
		('unknown twin topic', '$iothub/twin/res/200/', '{}', 'Azure: failed to parse twin'),
	]
	for n, (what, topic, raw, logged) in enumerate(calls):
		seen = len(run.log_lines())
		run.ctl('publish', topic=topic, raw=raw)
		run.wait_for(lambda: any(logged in line for line in run.log_lines()[seen:]), 30,
		             "'%s' after the %s" % (logged, what))
		still_works(run, 'call_%d' % n)
	assert run.events('method_response', rid='900') == []

	# methods the agent does not know, or with arguments it does not take
	for n, (method, payload, status) in enumerate([
			('nope', {}, 404), ('Reboot', {}, 404), ('reboot', {'delay': 5}, 400),
			('factory_reset', [], 400), ('test_echo', {'other': 1}, 400),
			('test_echo', {'message': None}, 400), ('upload_log_files', {'dir': '/'}, 400)]):
		answer = run.ctl('invoke', method=method, payload=payload, timeout=30)
		assert (answer.get('status'), answer.get('payload')) == (status, {}), (method, answer)
	still_works(run, 'methods')
	assert not os.path.exists(os.path.join(run.report, 'system'))

	# answers to an upload request that are no use: the upload fails, nothing leaks
	for how in ('not_json', 'cut_off', 'huge'):
		run.ctl('spoil_next', how=how)
		assert upload_logs(run) == 500, how
		still_works(run, 'upload_' + how)
	assert run.events('put_block') == []
	log = '\n'.join(run.log_lines())
	for request in run.events('upload_request'):
		assert 'sig=' not in log, 'a SAS token reached the log'

	# and the log upload works again
	assert upload_logs(run) == 204
	run.ask_for('http_refused')


# bad ROMs

def big_state(name):
	"""About 10 MB: a thousand children with a 10 kB attribute each."""
	children = ''.join('<child name="c%d" binary="b%d" version="1" note="%s"/>'
	                   % (i, i, 'n' * 10000) for i in range(1000))
	return '<%s>%s</%s>' % (name, children, name)


def nested(levels):
	return '<n>' * levels + '</n>' * levels


ROMS = ['version', 'nic_router_config', 'download_state', 'platform_state',
        'management_deploy_config', 'management_state', 'dynamic_state', 'dynamic_certificates',
        'dynamic_deploy', 'lastboot', 'agent_config', 'identity', 'certificate']

VARIANTS = [
	('malformed', lambda rom: '<%s><a x="1></%s>' % (rom, rom)),
	('empty', lambda rom: ''),
	('10 MB', big_state),
	('nested 10000 deep', lambda rom: nested(10000)),
]


def bad_roms(run):
	"""
	Every ROM the agent reads gets malformed XML, no content, 10 MB, 10,000
	levels of nesting, and vanishes and reappears at once: the agent goes on,
	and the state ROMs reach the cloud again once they are sound.
	"""
	start_in_loop(run)
	# what each ROM held, None for one that the device does not provide
	good = {}
	for rom in ROMS:
		try:
			with open(os.path.join(run.rom, rom), 'rb') as f:
				good[rom] = f.read()
		except FileNotFoundError:
			good[rom] = None

	for rom in ROMS:
		for what, content in VARIANTS:
			run.set_rom(rom, content(rom))
			still_works(run, '%s_%s' % (rom, what.replace(' ', '_')), timeout=120)

		# gone and back within a millisecond, or gone as before
		run.set_rom(rom, good[rom] or '<gone/>')
		os.unlink(os.path.join(run.rom, rom))
		if good[rom] is not None:
			run.set_rom(rom, good[rom])
		still_works(run, rom + '_back')
		assert run.agent_alive(), rom

	# the sound state is in the cloud again
	run.set_rom('version', version_rom('sound'))
	reported_state(run, {'version': version_reported('sound'),
	                     'platform_state': PLATFORM_REPORTED,
	                     'dynamic_state': dynamic_reported('shell')}, timeout=60)


def bad_config_at_start(run):
	"""An agent_config without the hub's name: the agent says so and waits, alive."""
	run.make_pki()
	run.start_cloud()
	run.write_roms()
	run.set_rom('agent_config', '<config arch="arm_v8a"/>')
	run.start_agent()
	run.wait_log('missing config attribute')
	time.sleep(2)
	assert run.agent_alive()
	assert run.events('broker', what='connect') == []


# bursts

BURST = 1000


def burst(run):
	"""
	1,000 desired patches and 1,000 method calls as fast as the cloud sends
	them: every call is answered once, and the last patch is what is applied.
	"""
	start_in_loop(run)
	sent = run.ctl('burst', patches=BURST, methods=BURST)
	rids = set(sent['rids'])

	def answered():
		responses = [e for e in run.events('method_response') if e['rid'] in rids]
		return responses if len(responses) >= BURST else None
	responses = run.wait_for(answered, 180, 'answers to the %d calls' % BURST)
	assert sorted(e['rid'] for e in responses) == sorted(rids), 'a call was answered twice'
	assert all(e['status'] == 200 for e in responses), [e for e in responses if e['status'] != 200]
	for e in responses:
		n = int(e['payload']['message'].split()[1])
		assert e['payload'] == {'message': 'burst %d' % n}, e

	last = 'burst/image/p%d' % (BURST - 1)
	run.wait_for(lambda: run.report_text('installation') == (
	             '<installation arch="arm_v8a">\n\t<image path="%s"/>\n</installation>\n' % last),
	             120, 'the last desired patch to be applied')
	still_works(run, 'after_burst')


ALL = {
	'fault_broker_restarts':         broker_restarts,
	'fault_brokers_down_at_start':   brokers_down_at_start,
	'fault_dps_broker_down':         broker_down('dps'),
	'fault_hub_broker_down':         broker_down('hub'),
	'fault_hub_drops_connections':   hub_drops_connections,
	'fault_tls_self_signed':         tls_refused(server_self_signed,
	                                             'server certificate refused: self-signed '
	                                             'certificate)', 'alert'),
	'fault_tls_version':             tls_version_refused,
	'fault_bad_cloud_input':         bad_cloud_input,
	'fault_bad_roms':                bad_roms,
	'fault_bad_config_at_start':     bad_config_at_start,
	'fault_burst':                   burst,
}
