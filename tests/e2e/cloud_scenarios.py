"""
The simulated cloud against a scripted device (paho and http.client with the
device's certificate), so that its own faults do not hide behind the agent's.
"""

import http.client
import json
import os
import queue
import socket
import ssl
import subprocess
import time

import paho.mqtt.client as mqtt

from device_run import ID_SCOPE
from scenarios import self_signed
from sim.broker import SERVICE_PORT

CTL = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                   'tools', 'cloudsim', 'ctl')


def device_user(run, service, device):
	"""The MQTT user name with which DEVICE signs in to SERVICE."""
	if service == 'dps':
		return '%s/registrations/%s/api-version=2019-03-31' % (ID_SCOPE, device)
	return '%s/%s/?api-version=2020-09-30' % (run.hub, device)


class Device:
	"""
	An MQTT device with the run's certificate, or with certforge's files in
	IDENTITY and the ID CLIENT, signing in with its user name or USER;
	received messages queue up
	"""

	def __init__(self, run, host, identity=None, client=None, user=None):
		self.messages = queue.Queue()
		self.connects = queue.Queue()
		self.disconnects = queue.Queue()
		self._topics = []
		self._subscribed = queue.Queue()
		identity = identity or run.pki
		self.client = mqtt.Client(client_id=client or run.identity, protocol=mqtt.MQTTv311)
		self.client.tls_set(ca_certs=run.pki + '/root.pem',
		                    certfile=os.path.join(identity, 'device_chain.pem'),
		                    keyfile=os.path.join(identity, 'device.key'))
		self.client.username_pw_set(user or device_user(
			run, 'hub' if host == run.hub else 'dps', client or run.identity))
		self.client.on_message = lambda c, u, m: self.messages.put((m.topic, m.payload))
		self.client.on_disconnect = lambda c, u, rc: self.disconnects.put(rc)
		self.client.on_connect = self._on_connect
		self.client.on_subscribe = lambda *_: self._subscribed.put(True)
		self.client.reconnect_delay_set(0.1, 0.5)
		self.client.connect(host, 8883)
		self.client.loop_start()
		self.connects.get(timeout=20)

	def _on_connect(self, client, userdata, flags, rc):
		for topic in self._topics:
			client.subscribe(topic, qos=0)
		self.connects.put(rc)

	def subscribe(self, topic):
		self._topics.append(topic)
		self.client.subscribe(topic, qos=0)
		self._subscribed.get(timeout=10)

	def wait_reconnected(self):
		"""Connected again and every subscription renewed."""
		self.connects.get(timeout=20)
		for _ in self._topics:
			self._subscribed.get(timeout=10)

	def request(self, topic, payload=b'', prefix=None):
		"""Publish, then return the next message whose topic starts with PREFIX."""
		self.client.publish(topic, payload)
		return self.receive(prefix)

	def receive(self, prefix=None):
		deadline = time.monotonic() + 20
		while True:
			topic, payload = self.messages.get(timeout=max(0.1, deadline - time.monotonic()))
			if prefix is None or topic.startswith(prefix):
				return topic, json.loads(payload) if payload else None

	def close(self):
		self.client.disconnect()
		self.client.loop_stop()


def dps_and_twin(run):
	"""DPS rounds, the twin service, desired pushes, methods, telemetry, injected failures."""
	run.make_pki()
	run.start_cloud('--dps-rounds', '1', '--retry-after', '7')

	dps = Device(run, os.environ['SANDBOX_DPS_HOST'])
	dps.subscribe('$dps/registrations/res/#')
	topic, body = dps.request('$dps/registrations/PUT/iotdps-register/?$rid=1')
	assert topic == '$dps/registrations/res/202/?$rid=1&retry-after=7', topic
	assert body['status'] == 'assigning', body
	query = '$dps/registrations/GET/iotdps-get-operationstatus/?$rid=1&operationId='
	topic, _ = dps.request(query + 'not-the-operation')
	assert topic.startswith('$dps/registrations/res/404/'), topic
	topic, body = dps.request(query + body['operationId'])
	assert topic == '$dps/registrations/res/200/?$rid=1', topic
	assert body['status'] == 'assigned' and body['registrationState']['assignedHub'] == run.hub
	assert body['registrationState']['deviceId'] == run.identity, body
	dps.close()

	hub = Device(run, run.hub)
	for topic in ('$iothub/methods/POST/#', '$iothub/twin/res/#',
	              '$iothub/twin/PATCH/properties/desired/#'):
		hub.subscribe(topic)
	topic, twin = hub.request('$iothub/twin/GET/?$rid=g1', prefix='$iothub/twin/res/')
	assert topic == '$iothub/twin/res/200/?$rid=g1', topic
	assert twin == {'desired': {'$version': 1}, 'reported': {'$version': 1}}, twin

	reported = '$iothub/twin/PATCH/properties/reported/?$rid='
	topic, _ = hub.request(reported + 'p1', b'{"a": {"b": 1, "c": 2}, "d": 3}', '$iothub/twin/res/')
	assert topic == '$iothub/twin/res/204/?$rid=p1&$version=2', topic
	topic, _ = hub.request(reported + 'p2', b'{"a": {"b": null}, "d": null}', '$iothub/twin/res/')
	assert topic == '$iothub/twin/res/204/?$rid=p2&$version=3', topic
	topic, _ = hub.request(reported + 'p3', b'not JSON', '$iothub/twin/res/')
	assert topic == '$iothub/twin/res/400/?$rid=p3', topic
	assert run.ctl('twin')['twin']['reported'] == {'a': {'c': 2}, '$version': 3}

	assert run.ctl('desired', patch={'dynamic': {'deploy': []}})['version'] == 2
	topic, patch = hub.receive('$iothub/twin/PATCH/properties/desired/')
	assert topic == '$iothub/twin/PATCH/properties/desired/?$version=2', topic
	assert patch == {'dynamic': {'deploy': []}, '$version': 2}, patch

	run.ctl('fail_next', what='twin_get', status=500)
	topic, _ = hub.request('$iothub/twin/GET/?$rid=g2', prefix='$iothub/twin/res/')
	assert topic == '$iothub/twin/res/500/?$rid=g2', topic
	topic, twin = hub.request('$iothub/twin/GET/?$rid=g3', prefix='$iothub/twin/res/')
	assert topic.startswith('$iothub/twin/res/200/') and twin['desired']['$version'] == 2

	# a method call: the device answers it, the cloud hands back status and payload
	def answer(client, userdata, message):
		if message.topic.startswith('$iothub/methods/POST/echo/?$rid='):
			rid = message.topic.split('$rid=')[1]
			client.publish('$iothub/methods/res/201/?$rid=' + rid, message.payload)
	hub.client.on_message = answer
	result = run.ctl('invoke', method='echo', payload={'message': 'hi'}, timeout=20)
	assert (result['status'], result['payload']) == (201, {'message': 'hi'}), result
	assert run.ctl('invoke', method='silent', timeout=0.5)['timeout'] is True

	hub.client.publish('devices/%s/messages/events/' % run.identity, b'{"type": "connect"}')
	event = run.wait_event('telemetry')
	assert event['device'] == run.identity and event['payload'] == {'type': 'connect'}, event

	# a topic that is not the device's own ends its connection and is logged as
	# unexpected, which fails a run unless the run asked for it
	odd = '$dps/registrations/PUT/something-else/?$rid=9'
	dps = Device(run, os.environ['SANDBOX_DPS_HOST'])
	dps.client.publish(odd, b'{}')
	assert dps.disconnects.get(timeout=20) != 0
	refused = run.wait_event('unexpected', what='packet refused')
	assert odd in refused['reason'], refused
	failure = None
	try:
		run.check_events()
	except AssertionError as e:
		failure = str(e)
	assert failure and odd in failure, failure
	run.ask_for('unexpected', what='packet refused')
	run.check_events()
	dps.close()
	hub.close()

	seqs = [e['seq'] for e in run.events()]
	assert seqs == list(range(1, len(seqs) + 1)), 'event log lines lost or unordered'


def file_upload(run):
	"""SAS answer, blob stored byte for byte, notifications, client certificates checked."""
	run.make_pki()
	run.start_cloud()
	blob_host = os.environ['SANDBOX_BLOB_HOST']

	def context(certificate=True):
		c = ssl.create_default_context(cafile=run.pki + '/root.pem')
		if certificate:
			c.load_cert_chain(run.pki + '/device_chain.pem', run.pki + '/device.key')
		return c

	def call(host, method, path, body=b'', headers=None, certificate=True):
		connection = http.client.HTTPSConnection(host, 443, context=context(certificate),
		                                         timeout=20)
		connection.request(method, path, body=body, headers=headers or {})
		response = connection.getresponse()
		data = response.read()
		connection.close()
		return response.status, json.loads(data) if data else None

	files = '/devices/%s/files' % run.identity
	assert call(run.hub, 'POST', files + '?api-version=2019-01-01',
	            b'{"blobName":"x"}')[0] == 400
	run.ask_for('http_unexpected', path='/devices/another-device/files')
	assert call(run.hub, 'POST', '/devices/another-device/files?api-version=2020-03-13',
	            b'{"blobName":"x"}')[0] == 404
	status, sas = call(run.hub, 'POST', files + '?api-version=2020-03-13',
	                   b'{"blobName":"messages_20261220T220000Z"}')
	assert status == 200, (status, sas)
	assert sas['hostName'] == blob_host and sas['sasToken'].startswith('?'), sas

	path = '/%s/%s' % (sas['containerName'], sas['blobName'])
	content = bytes(range(256)) * 3 + b'\0end\xff'
	block = {'x-ms-blob-type': 'BlockBlob'}
	assert call(blob_host, 'PUT', path + '?sv=1&sig=wrong', content, block)[0] == 403
	assert call(blob_host, 'PUT', path + sas['sasToken'], content)[0] == 400
	assert call(blob_host, 'PUT', path + sas['sasToken'], content, block)[0] == 201
	stored = os.path.join(run.cloud_dir, 'blobs', sas['containerName'], sas['blobName'])
	assert open(stored, 'rb').read() == content

	# the file-upload API knows the device by its certificate, blob storage by the SAS alone
	assert call(run.hub, 'POST', files + '?api-version=2020-03-13', b'{"blobName":"z"}',
	            certificate=False)[0] == 401
	assert call(blob_host, 'PUT', path + sas['sasToken'], content[::-1], block,
	            certificate=False)[0] == 201
	assert open(stored, 'rb').read() == content[::-1]

	note = {'correlationId': 'unknown', 'isSuccess': True, 'statusCode': 201,
	        'statusDescription': 'File uploaded successfully'}
	notify = files + '/notifications/?api-version=2020-03-13'
	assert call(run.hub, 'POST', notify, json.dumps(note).encode())[0] == 400
	note['correlationId'] = sas['correlationId']
	assert call(run.hub, 'POST', notify, json.dumps(note).encode())[0] == 204
	event = run.wait_event('upload_notification', status=204)
	assert event['notification'] == note, event
	assert call(run.hub, 'POST', notify, json.dumps(note).encode())[0] == 400

	# a request the server fails on is its own fault, an error event
	connection = http.client.HTTPSConnection(run.hub, 443, context=context(), timeout=20)
	connection.putrequest('POST', files + '?api-version=2020-03-13')
	connection.putheader('Content-Length', 'many')
	connection.endheaders()
	try:
		connection.getresponse()
		raise AssertionError('a request with a broken length was answered')
	except http.client.RemoteDisconnected:
		pass
	connection.close()
	run.ask_for('error', during='http request')
	assert 'ValueError' in run.wait_event('error', during='http request')['error']

	run.ctl('fail_next', what='upload_request', status=503)
	assert call(run.hub, 'POST', files + '?api-version=2020-03-13', b'{"blobName":"y"}')[0] == 503
	status, sas = call(run.hub, 'POST', files + '?api-version=2020-03-13', b'{"blobName":"../y"}')
	assert status == 400, sas


def drop_and_restart(run):
	"""Dropping the device's connection and restarting the broker."""
	run.make_pki()
	run.start_cloud('--dps-rounds', '0')
	dps = Device(run, os.environ['SANDBOX_DPS_HOST'])
	dps.subscribe('$dps/registrations/res/#')
	dps.request('$dps/registrations/PUT/iotdps-register/?$rid=1')
	dps.close()

	hub = Device(run, run.hub)
	hub.subscribe('$iothub/twin/res/#')
	run.wait_event('broker', what='connect', service='hub',
	               after=run.events('dps_response')[-1]['seq'])
	run.ctl('drop')
	assert hub.disconnects.get(timeout=20) != 0
	hub.close()

	hub = Device(run, run.hub)
	hub.subscribe('$iothub/twin/res/#')
	run.ctl('restart_broker')
	assert hub.disconnects.get(timeout=20) != 0
	hub.wait_reconnected()
	assert len(run.events('broker', what='started', service='hub')) == 2
	topic, _ = hub.request('$iothub/twin/GET/?$rid=after', prefix='$iothub/twin/res/')
	assert topic == '$iothub/twin/res/200/?$rid=after', topic
	hub.close()


def control_in_deep_directory(run):
	"""The command line of the control interface, the state directory deeper than 108 bytes."""
	run.make_pki()
	run.cloud_dir = os.path.join(run.dir, 'deep', 'd' * 120, 'cloud')
	run.event_log = os.path.join(run.cloud_dir, 'events.jsonl')
	run.start_cloud()

	def ctl(*arguments):
		return subprocess.run([CTL, '--state', run.cloud_dir, *arguments], capture_output=True,
		                      text=True, timeout=30)

	assert ctl('ping').returncode == 0
	answer = ctl('desired', '{"dynamic": {"deploy": []}}')
	assert json.loads(answer.stdout) == {'version': 2}, answer
	twin = json.loads(ctl('twin').stdout)['twin']
	assert twin['desired'] == {'dynamic': {'deploy': []}, '$version': 2}, twin
	refused = ctl('fail-next', 'everything', '500')
	assert refused.returncode != 0 and refused.stderr.startswith('ctl: '), refused
	commands = [e['command'] for e in run.events('control')]
	assert commands == ['ping', 'desired', 'twin', 'fail_next'], commands


def start_failure(run):
	"""A cloud whose hub broker cannot start ends with the reason instead of hanging."""
	run.make_pki()
	with socket.socket() as taken:
		taken.bind((socket.gethostbyname(run.hub), SERVICE_PORT))
		taken.listen()
		try:
			run.start_cloud()
			raise AssertionError('the cloud started with its port taken')
		except RuntimeError as e:
			assert 'cloudsim ended with 1' in str(e), e
	out = open(os.path.join(run.dir, 'cloudsim.out')).read()
	assert 'mosquitto did not come up' in out, out


def fleet(run):
	"""
	Many devices on one cloud: each hears only its own answers and has its own
	twin, the broker's front checks who a device is, DPS throttles above its rate.
	"""
	run.make_pki(fleet=2)
	run.start_cloud('--fleet', '--dps-rounds', '0', '--dps-rate', '3',
	                '--throttle-retry-after', '4')
	dps_host = os.environ['SANDBOX_DPS_HOST']
	ids = ['fleet-device-0001', 'fleet-device-0002']
	identity = {d: os.path.join(run.pki, 'fleet', d) for d in ids}

	def device(service, name):
		return Device(run, dps_host if service == 'dps' else run.hub, identity[name], name,
		              device_user(run, service, name))

	# each registration answered to its device alone, within the rate
	register = '$dps/registrations/PUT/iotdps-register/?$rid=1'
	dps = {d: device('dps', d) for d in ids}
	for d in ids:
		dps[d].subscribe('$dps/registrations/res/#')
	for d in ids:
		topic, body = dps[d].request(register)
		assert topic == '$dps/registrations/res/200/?$rid=1', topic
		assert body['registrationState']['deviceId'] == d, body
	for d in ids:
		assert dps[d].messages.empty(), (d, dps[d].messages.get())
	assert [e['device'] for e in run.events('dps_register')] == ids

	# the third and fourth request within a second are throttled, with the retry-after
	throttled = '$dps/registrations/res/429/?$rid=1&retry-after=4'
	assert dps[ids[0]].request(register)[0] == '$dps/registrations/res/200/?$rid=1'
	assert dps[ids[0]].request(register)[0] == throttled
	topic, body = dps[ids[1]].request(register)
	assert topic == throttled and body['errorCode'] == 429001, (topic, body)
	time.sleep(1.1)
	assert dps[ids[1]].request(register)[0] == '$dps/registrations/res/200/?$rid=1'
	for d in ids:
		dps[d].close()

	# a twin each: reported properties stay the device's, a desired patch reaches every device
	hub = {d: device('hub', d) for d in ids}
	for d in ids:
		hub[d].subscribe('$iothub/twin/res/#')
		hub[d].subscribe('$iothub/twin/PATCH/properties/desired/#')
	reported = '$iothub/twin/PATCH/properties/reported/?$rid=p1'
	topic, _ = hub[ids[0]].request(reported, b'{"only": "first"}')
	assert topic == '$iothub/twin/res/204/?$rid=p1&$version=2', topic
	assert run.ctl('twin', device=ids[0])['twin']['reported'] == {'only': 'first', '$version': 2}
	assert run.ctl('twin', device=ids[1])['twin']['reported'] == {'$version': 1}
	assert run.ctl('desired', patch={'dynamic': {'deploy': []}})['version'] == 2
	for d in ids:
		topic, patch = hub[d].receive()
		assert topic == '$iothub/twin/PATCH/properties/desired/?$version=2', (d, topic)
	topic, twin = hub[ids[1]].request('$iothub/twin/GET/?$rid=g1')
	assert topic == '$iothub/twin/res/200/?$rid=g1', topic
	assert twin['desired'] == {'dynamic': {'deploy': []}, '$version': 2}, twin
	assert hub[ids[0]].messages.empty(), hub[ids[0]].messages.get()

	# the broker's events name the device's topics as the device sent them
	subscribed = [e['topic'] for e in run.events('broker', what='subscribe', service='hub',
	                                             client=ids[0])]
	assert subscribed == ['$iothub/twin/res/#', '$iothub/twin/PATCH/properties/desired/#'], \
		subscribed
	for d in ids:
		hub[d].close()

	# a device that gives another's ID or user name is refused, as Azure does
	for client, user in ((ids[1], None), (ids[0], device_user(run, 'hub', ids[1]))):
		refused = mqtt.Client(client_id=client, protocol=mqtt.MQTTv311)
		refused.tls_set(ca_certs=run.pki + '/root.pem',
		                certfile=identity[ids[0]] + '/device_chain.pem',
		                keyfile=identity[ids[0]] + '/device.key')
		refused.username_pw_set(user or device_user(run, 'hub', client))
		answers = queue.Queue()
		refused.on_connect = lambda c, u, f, rc: answers.put(rc)
		refused.connect(run.hub, 8883)
		refused.loop_start()
		assert answers.get(timeout=20) == 5, (client, user)
		refused.disconnect()
		refused.loop_stop()
	# paho may have tried again before it was told to stop
	reasons = list(dict.fromkeys(e['reason'] for e in run.events('unexpected',
	                                                             what='connection refused')))
	assert reasons == ["client ID '%s' is not the certificate's" % ids[1],
	                   "user name '%s' is not the device's" % device_user(run, 'hub', ids[1])], \
		reasons
	run.ask_for('unexpected', what='connection refused')

	# a certificate that no trusted CA signed ends in the handshake
	key, certificate = self_signed(run, 'stranger', '/CN=' + ids[0])
	stranger = mqtt.Client(client_id=ids[0], protocol=mqtt.MQTTv311)
	stranger.tls_set(ca_certs=run.pki + '/root.pem', certfile=certificate, keyfile=key)
	stranger.username_pw_set(device_user(run, 'hub', ids[0]))
	answers = []
	stranger.on_connect = lambda c, u, f, rc: answers.append(rc)
	try:
		stranger.connect(run.hub, 8883)
		for _ in range(10):
			stranger.loop(timeout=0.2)
	except (ssl.SSLError, ConnectionError):
		pass
	assert answers == [], answers
	reason = run.wait_event('broker', what='tls_error', service='hub')['reason']
	assert 'certificate' in reason, reason


def device_rights(run):
	"""
	A device's identity, its topics, QoS 2 and the largest message, as IoT Hub
	treats them: refused at CONNACK, or the connection closed
	"""
	run.make_pki()
	run.start_cloud('--dps-rounds', '0')
	me = run.identity

	def connects(client, user):
		device = mqtt.Client(client_id=client, protocol=mqtt.MQTTv311)
		device.tls_set(ca_certs=run.pki + '/root.pem', certfile=run.pki + '/device_chain.pem',
		               keyfile=run.pki + '/device.key')
		device.username_pw_set(user)
		answers = queue.Queue()
		device.on_connect = lambda c, u, f, rc: answers.put(rc)
		device.connect(run.hub, 8883)
		device.loop_start()
		try:
			return answers.get(timeout=20)
		finally:
			device.disconnect()
			device.loop_stop()

	# the client ID is the certificate's device; the user name names the hub and the
	# device, whatever parameters follow
	sdk_user = '%s/%s/?api-version=2021-04-12&DeviceClientType=azure-iot-device%%2F1' % (
		run.hub, me)
	for client, user, code in (
			(me, device_user(run, 'hub', me), 0),
			(me, sdk_user, 0),
			(me, '%s/%s/api-version=2016-11-14' % (run.hub, me), 0),
			('another-device', device_user(run, 'hub', 'another-device'), 5),
			(me, device_user(run, 'hub', 'another-device'), 5),
			(me, 'other-hub.azure-devices.net/%s/?api-version=2020-09-30' % me, 5)):
		assert connects(client, user) == code, (client, user)
	run.ask_for('unexpected', what='connection refused')

	# a subscription asking for QoS 2 is granted QoS 1
	hub = Device(run, run.hub)
	granted = queue.Queue()
	hub.client.on_subscribe = lambda c, u, mid, qos: granted.put(qos)
	hub.client.subscribe('$iothub/twin/res/#', qos=2)
	assert granted.get(timeout=10) == (1,)

	# a message of 256 KB is taken
	telemetry = 'devices/%s/messages/events/' % me
	hub.client.publish(telemetry, b'x' * (256 * 1024), qos=1)
	assert run.wait_event('telemetry')['payload'] == 'x' * (256 * 1024)
	hub.close()

	# what IoT Hub does not allow a device closes its connection
	cases = (
		('publish', telemetry, 'x' * (256 * 1024 + 1), 1, 'more than 262144'),
		('publish', telemetry, '{}', 2, 'QoS 2'),
		('publish', 'devices/another-device/messages/events/', '{}', 1, 'not a topic of'),
		('publish', '$iothub/methods/res/200/?$rid=1', 'r' * (128 * 1024 + 1), 0,
		 'more than 131072'),
		('publish', 'anything/else', '{}', 0, 'not a topic of'),
		('subscribe', 'devices/another-device/messages/devicebound/#', None, 1, 'not a topic'),
		('subscribe', '#', None, 0, 'not a topic of'),
	)
	for action, topic, payload, qos, reason in cases:
		hub = Device(run, run.hub)
		seen = len(run.events('unexpected', what='packet refused'))
		if action == 'publish':
			hub.client.publish(topic, payload, qos=qos)
		else:
			hub.client.subscribe(topic, qos=qos)
		assert hub.disconnects.get(timeout=20) != 0, (action, topic)
		refused = run.wait_for(lambda: run.events('unexpected', what='packet refused')[seen:],
		                       20, 'the refusal')[0]
		assert reason in refused['reason'] and topic in refused['reason'], (refused, topic)
		hub.close()
	run.ask_for('unexpected', what='packet refused')

	# DPS: the registration's own topics only
	dps = Device(run, os.environ['SANDBOX_DPS_HOST'])
	dps.subscribe('$dps/registrations/res/#')
	assert dps.request('$dps/registrations/PUT/iotdps-register/?$rid=1')[0] \
		== '$dps/registrations/res/200/?$rid=1'
	dps.client.subscribe('$iothub/twin/res/#')
	assert dps.disconnects.get(timeout=20) != 0
	dps.close()


ALL = {
	'cloud_dps_and_twin':      dps_and_twin,
	'cloud_file_upload':       file_upload,
	'cloud_drop_and_restart':  drop_and_restart,
	'cloud_control_deep_path': control_in_deep_directory,
	'cloud_start_failure':     start_failure,
	'cloud_fleet':             fleet,
	'cloud_device_rights':     device_rights,
}
