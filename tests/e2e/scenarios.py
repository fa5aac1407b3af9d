"""The end-to-end scenarios, each a function of a Device_run."""

import os
import shutil
import subprocess

from device_run import HUB_SUBSCRIPTIONS, ID_SCOPE


def broker_events_after(run, seq, service):
	return [e for e in run.events('broker', service=service) if e['seq'] > seq]


def assert_log_order(run, *texts):
	"""TEXTS appear in the agent's log in this order."""
	index = 0
	for text in texts:
		found = run.log_index(text, index)
		assert found is not None, "'%s' not in the agent's log after line %d" % (text, index)
		index = found + 1


def provisioning_to_loop(run):
	"""Register with one retry-after round, set up the hub session, reach the loop state."""
	run.identity = 'e2e-device.0042'  # not test-pki's default: it must travel through certforge
	run.start('--dps-rounds', '1', '--retry-after', '1')
	run.wait_log('entering loop state')

	# each service's broker sees one connection, so neither took the other's over;
	# certforge's identity (read up to its NUL) names both clients, and each sends
	# its service's user name
	connects = run.events('broker', what='connect')
	assert [c['service'] for c in connects] == ['dps', 'hub'], connects
	assert run.events('broker', what='disconnect') == [], run.events('broker', what='disconnect')
	assert [c['client'] for c in connects] == [run.identity] * 2, connects
	assert [c['user'] for c in connects] == [
		'%s/registrations/%s/api-version=2019-03-31' % (ID_SCOPE, run.identity),
		'%s/%s/?api-version=2020-09-30&DeviceClientType=azsdk-c%%2F1.5.0'
		% (run.hub, run.identity)], connects
	certificate = os.path.join(os.environ['SANDBOX_ETC'], 'azure', 'certificate')
	subject = subprocess.run(['openssl', 'x509', '-in', certificate, '-noout', '-subject'],
	                         check=True, capture_output=True, text=True).stdout
	assert subject == 'subject=CN = %s\n' % run.identity, subject

	assert_log_order(run, 'connecting to IoT DPS', 'connected to IoT DPS', 'provisioning device',
	                 'received device provisioning message',
	                 'provisioning not yet complete, retrying after timeout',
	                 'received device provisioning message', 'provisioning successful',
	                 'connecting to IoT Hub', 'connected to IoT Hub',
	                 'periodically updating device twin reported properties',
	                 'receiving current device twin', 'entering loop state')

	# DPS: subscribed before the one register, answered "assigning", then a
	# query for that operation
	dps_session = [(e['what'], e['topic'])
	               for e in broker_events_after(run, connects[0]['seq'], 'dps')
	               if e['what'] in ('subscribe', 'publish')][:2]
	assert dps_session == [('subscribe', '$dps/registrations/res/#'),
	                       ('publish', '$dps/registrations/PUT/iotdps-register/?$rid=1')], dps_session
	register = run.events('dps_register')
	assert len(register) == 1 and register[0]['payload'] is None, register
	answers = run.events('dps_response')
	assert [a['payload']['status'] for a in answers] == ['assigning', 'assigned'], answers
	query = run.events('dps_query')
	assert len(query) == 1 and query[0]['operation_id'] == answers[0]['payload']['operationId']

	# the hub session's subscriptions in order, the first twin request between
	# the second and the third
	session = [e for e in broker_events_after(run, connects[1]['seq'], 'hub')
	           if e['what'] in ('subscribe', 'publish')]
	steps = [(e['what'], e['topic']) for e in session][:4]
	assert steps == [('subscribe', HUB_SUBSCRIPTIONS[0]), ('subscribe', HUB_SUBSCRIPTIONS[1]),
	                 ('publish', '$iothub/twin/GET/?$rid=twin_document_1'),
	                 ('subscribe', HUB_SUBSCRIPTIONS[2])], steps

	# the twin is requested twice and the reported document published as a patch
	gets = [e['rid'] for e in run.events('twin_get')]
	assert gets[:2] == ['twin_document_1', 'twin_document_2'], gets
	patch = run.wait_event('reported_patch')
	assert patch['rid'] == 'twin_patch_1' and isinstance(patch['payload'], dict), patch
	answer = run.wait_event('twin_response', after=patch['seq'])
	assert answer['status'] == 204, answer


def dps_outcome(outcome, message):
	def scenario(run):
		run.start('--dps-rounds', '1', '--dps-outcome', outcome)
		run.wait_log('entering idle state')
		assert_log_order(run, 'provisioning not yet complete, retrying after timeout',
		                 'failed to provision device: ' + message, 'entering idle state')
		assert run.log_index('connecting to IoT Hub') is None, run.log_lines()
		assert run.events('twin_get') == []
	scenario.__doc__ = 'DPS answers "%s": the agent goes idle' % outcome
	return scenario


def dps_refuses(status):
	def scenario(run):
		run.start('--dps-rounds', '0', '--dps-outcome', str(status))
		run.wait_log('Azure: invalid IoT status code: %d' % status)
		assert run.agent_alive()
		assert run.log_index('provisioning successful') is None
	scenario.__doc__ = 'DPS answers %d: logged, the registration stays undecided' % status
	return scenario


def dps_keeps_throttling(run):
	"""DPS answers every registration 429 with retry-after 1 s: the agent asks again each time."""
	dps_refuses(429)(run)
	registers = run.wait_events('dps_register', 3, timeout=30)
	answers = run.events('dps_response')
	for answer, request in zip(answers, registers[1:]):
		assert answer['status'] == 429 and '&retry-after=1' in answer['topic'], answer
		assert request['time'] - answer['time'] >= 0.9, (answer, request)
	assert run.log_index('provisioning successful') is None


def dps_throttled_twice(run):
	"""DPS throttles the registration twice without a retry-after, then assigns the device."""
	run.make_pki()
	run.start_cloud('--dps-rounds', '0')
	run.ctl('fail_next', what='dps', status=429, count=2)
	run.write_roms()
	run.start_agent()
	run.wait_log('entering loop state')

	# the same request each time, after the MQTT client's reconnect delay: 1 s, then 2 s,
	# each plus up to 5 s
	registers = run.events('dps_register')
	answers = run.events('dps_response')
	assert len(registers) == 3, registers
	assert [a['status'] for a in answers] == [429, 429, 200], answers
	for n, (answer, request) in enumerate(zip(answers, registers[1:])):
		delay = request['time'] - answer['time']
		assert 2 ** n - 0.1 <= delay <= 2 ** n + 5.5, (n, delay)
	assert_log_order(run, 'invalid IoT status code: 429',
	                 'retrying the refused provisioning request in ',
	                 'invalid IoT status code: 429',
	                 'retrying the refused provisioning request in ',
	                 'provisioning successful', 'connected to IoT Hub')


def dps_not_json(run):
	"""A DPS reply that is not JSON does not end the agent; it keeps serving its client."""
	run.start('--dps-rounds', '0', '--dps-outcome', 'not_json')
	run.wait_event('dps_response', lambda e: not e['json'])
	dps_connects = len(run.events('broker', what='connect'))
	run.wait_log('connected to IoT DPS')

	# still alive and running its DPS client: a broker restart makes it reconnect
	run.ctl('restart_broker')
	run.wait_log('connected to IoT DPS', count=2)
	assert run.agent_alive()
	run.wait_for(lambda: len(run.events('broker', what='connect')) > dps_connects, 20,
	             "the broker's log of the new connection")


def hub_drops_after_connack(run):
	"""The hub closes the connection right after CONNACK: the agent notices and keeps running."""
	run.make_pki()
	run.start_cloud()
	run.ctl('drop', connects=1)
	run.write_roms()
	run.start_agent()

	drop = run.wait_event('drop')
	assert drop['seq'] > run.events('dps_response')[-1]['seq'], 'dropped before the hub connect'
	lost = run.wait_log("connection to '%s' lost" % run.hub)
	assert run.log_index('connected to IoT Hub') < lost

	# the agent goes on running its timers after the loss
	run.wait_for(lambda: len(run.log_lines()) > lost + 3, 60, 'the agent to log on after the loss')
	assert run.agent_alive()


def twin_refused_once(run):
	"""The first twin request is answered 500: logged, and the second one brings the loop."""
	run.make_pki()
	run.start_cloud()
	run.ctl('fail_next', what='twin_get', status=500)
	run.write_roms()
	run.start_agent()
	run.wait_log('entering loop state')
	assert_log_order(run, 'connected to IoT Hub', 'Azure: invalid IoT status code: 500',
	                 'entering loop state')
	answers = [(e['topic'], e['status']) for e in run.events('twin_response')
	           if '?$rid=twin_document_' in e['topic']]
	assert answers[:2] == [('$iothub/twin/res/500/?$rid=twin_document_1', 500),
	                       ('$iothub/twin/res/200/?$rid=twin_document_2', 200)], answers


def broker_restart_in_loop(run):
	"""The broker restarts in the loop state: the agent reconnects and goes on working."""
	run.start()
	run.wait_log('entering loop state')
	connected = len([l for l in run.log_lines() if 'connected to IoT Hub' in l])
	reconnect = run.restart_broker()

	# the new broker knows nothing of the old session: the agent subscribes again
	def resubscribed():
		topics = [e['topic'] for e in broker_events_after(run, reconnect['seq'], 'hub')
		          if e['what'] == 'subscribe']
		return topics[:3] if len(topics) >= 3 else None
	assert run.wait_for(resubscribed, 60, 'subscriptions after the reconnect') == HUB_SUBSCRIPTIONS

	# desired patches sent meanwhile are lost, so the agent asks for the twin
	get = run.wait_event('twin_get', after=reconnect['seq'])
	assert get['rid'] == 'twin_document_3', get

	# a new certificate runs the sequence again over the new broker: the twin
	# is requested once more and answered, and no connection is lost on the way
	before_change = len(run.log_lines())
	run.set_rom('certificate', open(run.pki + '/device_chain.pem').read() + '\n')
	get = run.wait_event('twin_get', after=get['seq'])
	assert get['rid'] == 'twin_document_4', get
	run.wait_log('connected to IoT Hub', count=connected + 2)
	assert run.wait_event('twin_response', after=get['seq'])['status'] == 200
	lost = [line for line in run.log_lines()[before_change:] if 'lost' in line]
	assert lost == [], lost
	assert run.agent_alive()


def hub_held_across_certificate_change(run):
	"""
	A certificate change while the hub answers handshakes only 3 s later, as
	on a slow link: the agent waits for the new connection, then fetches the twin.
	"""
	run.start()
	run.wait_log('entering loop state')

	run.ctl('hold_broker', service='hub', seconds=3)
	run.set_rom('certificate', open(run.pki + '/device_chain.pem').read() + '\n')
	released = run.wait_event('broker', what='released', service='hub')
	run.wait_log('entering loop state', count=2)

	get = run.wait_event('twin_get', after=released['seq'])
	assert get['rid'] == 'twin_document_3', get
	assert run.wait_event('twin_response', after=get['seq'])['status'] == 200
	assert run.log_index('entering idle state') is None, run.log_lines()
	assert_log_order(run, 'entering loop state', 'connecting to IoT DPS', 'connecting to IoT Hub',
	                 'connected to IoT Hub', 'receiving current device twin',
	                 'entering loop state')


def desired_during_broker_restart(run):
	"""
	A desired patch made while the brokers restart reaches no device: the
	agent, reconnected, gets it with the twin document it asks for.
	"""
	run.start()
	run.wait_log('entering loop state')
	connected = len([l for l in run.log_lines() if 'connected to IoT Hub' in l])

	patch = {'dynamic': {'deploy': [{'name': 'app'}]}}
	version = run.ctl('restart_broker', desired=patch)['version']
	lost = run.events('desired_patch')[-1]
	restarted = run.events('broker', what='started', service='hub')[-1]
	assert restarted['seq'] > lost['seq'] and not lost['sent'], (lost, restarted)

	run.wait_log('connected to IoT Hub', count=connected + 1, timeout=120)
	get = run.wait_event('twin_get', after=restarted['seq'])
	assert get['rid'] == 'twin_document_3', get
	answer = run.wait_event('twin_response', after=get['seq'])
	assert answer['status'] == 200, answer
	desired = answer['payload']['desired']
	assert desired['$version'] == version and desired['dynamic'] == patch['dynamic'], desired
	assert_log_order(run, 'entering loop state', 'connected to IoT Hub',
	                 'receiving current device twin')


def self_signed(run, name, subject, extension=None):
	"""A new key and self-signed certificate in pki/NAME.key and pki/NAME.pem."""
	key, certificate = ['%s/%s.%s' % (run.pki, name, suffix) for suffix in ('key', 'pem')]
	command = ['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256',
	           '-nodes', '-keyout', key, '-out', certificate, '-days', '2', '-subj', subject]
	subprocess.run(command + (['-addext', extension] if extension else []), check=True,
	               capture_output=True)
	return key, certificate


def tls_refused(setup, agent_reason, broker_reason):
	def scenario(run):
		run.make_pki()
		setup(run)
		run.start_cloud()
		run.write_roms()
		run.start_agent()
		failed = run.wait_log("MQTT: connecting to '%s' failed" % os.environ['SANDBOX_DPS_HOST'],
		                      count=2)
		assert agent_reason in run.log_lines()[failed], run.log_lines()[failed]
		reasons = [e['reason'] for e in run.events('broker', what='tls_error')]
		assert any(broker_reason in r for r in reasons), reasons
		assert run.events('broker', what='connect') == []
		assert run.events('dps_register') == []
		assert run.agent_alive()
	scenario.__doc__ = setup.__doc__
	return scenario


def trusting_another_ca(run):
	"""The agent trusts another CA than the one that signed the server: it does not connect."""
	_, ca = self_signed(run, 'other_ca', '/CN=Other CA')
	shutil.copy(ca, os.path.join(os.environ['SANDBOX_ETC'], 'azure', 'root_ca_certificates'))


def server_for_other_names(run):
	"""The server's certificate, from the trusted CA, names other hosts: the agent refuses it."""
	pki = run.pki
	subprocess.run(['openssl', 'req', '-new', '-key', pki + '/server.key', '-subj', '/CN=elsewhere',
	                '-out', pki + '/server.csr'], check=True, capture_output=True)
	with open(pki + '/elsewhere.ext', 'w') as f:
		f.write('subjectAltName=DNS:elsewhere.example\n')
	subprocess.run(['openssl', 'x509', '-req', '-in', pki + '/server.csr', '-CA', pki + '/root.pem',
	                '-CAkey', pki + '/root.key', '-days', '2', '-out', pki + '/server.pem',
	                '-extfile', pki + '/elsewhere.ext'], check=True, capture_output=True)


def device_not_from_trusted_ca(run):
	"""The device presents a certificate no trusted CA signed: the broker refuses it."""
	key, certificate = self_signed(run, 'stranger', '/CN=' + run.identity)
	azure = os.path.join(os.environ['SANDBOX_ETC'], 'azure')
	shutil.copy(certificate, os.path.join(azure, 'certificate'))
	shutil.copy(key, os.path.join(azure, 'private_key'))


ALL = {
	'provisioning_to_loop':    provisioning_to_loop,
	'dps_failed':              dps_outcome('failed', 'provisioning failed'),
	'dps_disabled':            dps_outcome('disabled', 'provisioning disabled'),
	'dps_401':                 dps_refuses(401),
	'dps_429':                 dps_keeps_throttling,
	'dps_throttled_twice':     dps_throttled_twice,
	'dps_not_json':            dps_not_json,
	'hub_drops_after_connack': hub_drops_after_connack,
	'broker_restart_in_loop':  broker_restart_in_loop,
	'twin_refused_once':       twin_refused_once,
	'hub_held_across_certificate_change': hub_held_across_certificate_change,
	'desired_during_broker_restart':      desired_during_broker_restart,
	'tls_other_ca':            tls_refused(trusting_another_ca, 'certificate verify failed',
	                                       'unknown ca'),
	'tls_other_server_names':  tls_refused(server_for_other_names, 'host name verification failed',
	                                       'alert'),
	'tls_untrusted_device':    tls_refused(device_not_from_trusted_ca, 'unknown ca',
	                                       'certificate verify failed'),
}
