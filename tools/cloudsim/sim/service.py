"""Service side of DPS and IoT Hub over MQTT: provisioning, twin, methods, telemetry."""

import copy
import json
import re
import threading
import time
import uuid

import paho.mqtt.client as mqtt

from .broker import SERVICE_PORT
from .events import payload_fields

DPS_REGISTER = '$dps/registrations/PUT/iotdps-register/'
DPS_QUERY = '$dps/registrations/GET/iotdps-get-operationstatus/'
TWIN_GET = '$iothub/twin/GET/'
TWIN_REPORTED = '$iothub/twin/PATCH/properties/reported/'
METHOD_RESPONSE = '$iothub/methods/res/'
TELEMETRY = re.compile(r'^devices/([^/]+)/messages/events/(.*)$')

# what the service side hears of the device on each broker
SUBSCRIPTIONS = {
	'dps': ['$dps/registrations/PUT/#', '$dps/registrations/GET/#'],
	'hub': ['$iothub/twin/GET/#', '$iothub/twin/PATCH/properties/reported/#',
	        '$iothub/methods/res/#', 'devices/+/messages/events/#'] }

# how DPS ends a registration, after the "assigning" rounds
DPS_OUTCOMES = ('assigned', 'failed', 'disabled', '401', '429', 'not_json')


def query_value(topic, name):
	"""Value of NAME in the '?a=b&c=d' part of a topic, or None."""
	_, _, query = topic.partition('?')
	for pair in query.split('&'):
		key, sep, value = pair.partition('=')
		if sep and key == name:
			return value
	return None


def merge_patch(target, patch):
	"""JSON merge patch: objects merge, null removes, anything else replaces."""
	for key, value in patch.items():
		if key == '$version':
			continue
		if value is None:
			target.pop(key, None)
		elif isinstance(value, dict) and isinstance(target.get(key), dict):
			merge_patch(target[key], value)
		else:
			target[key] = copy.deepcopy(value)


class Service_client:
	"""The service's MQTT client on the broker of one service, subscribed there."""

	def __init__(self, name, address, on_message):
		self.address = address
		self.subscribed = threading.Event()
		self.client = mqtt.Client(client_id='cloudsim-service', clean_session=False,
		                          protocol=mqtt.MQTTv311)
		self.client.on_connect = lambda client, *_: client.subscribe(
			[(topic, 0) for topic in SUBSCRIPTIONS[name]])
		self.client.on_subscribe = lambda *_: self.subscribed.set()
		self.client.on_message = on_message
		self.client.reconnect_delay_set(min_delay=0.1, max_delay=0.5)

	def start(self):
		self.client.connect(self.address, SERVICE_PORT, keepalive=30)
		self.client.loop_start()

	def stop(self):
		self.client.disconnect()
		self.client.loop_stop()


class Service:

	def __init__(self, events, failures, addresses, hub_host, desired, dps_outcome='assigned',
	             dps_rounds=1, retry_after=1):
		self._events = events
		self._failures = failures
		self._hub_host = hub_host
		self._lock = threading.Lock()

		self._dps_outcome = dps_outcome
		self._dps_rounds = dps_rounds
		self._retry_after = retry_after
		self._dps_answers = 0
		self._operation_id = None

		self._desired = copy.deepcopy(desired)
		self._desired_version = 1
		self._reported = {}
		self._reported_version = 1

		self._method_rid = 0
		self._method_waiters = {}
		self._device = None
		self._drop_connects = 0

		self._clients = {name: Service_client(name, address, self._on_message)
		                 for name, address in addresses.items()}

	# connection

	def start(self):
		for client in self._clients.values():
			client.start()
		if not self.wait_subscribed(10):
			raise RuntimeError('service client did not subscribe')

	def stop(self):
		for client in self._clients.values():
			client.stop()

	def wait_subscribed(self, timeout, service=None):
		deadline = time.monotonic() + timeout
		return all(client.subscribed.wait(max(0, deadline - time.monotonic()))
		           for name, client in self._clients.items() if service in (None, name))

	def broker_restarting(self, service=None):
		for name, client in self._clients.items():
			if service in (None, name):
				client.subscribed.clear()

	def _publish(self, topic, payload, kind, **fields):
		"""Publish to the device; as on Azure, nothing is kept for a device that is away."""
		data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
		client = self._clients['dps' if topic.startswith('$dps/') else 'hub'].client
		sent = client.publish(topic, data, qos=0).rc == mqtt.MQTT_ERR_SUCCESS
		self._events.add(kind, topic=topic, sent=sent, **payload_fields(data), **fields)

	# settings taken over the control interface

	def set_dps(self, outcome, rounds=None, retry_after=None):
		if outcome not in DPS_OUTCOMES:
			raise ValueError('DPS outcome must be one of ' + ', '.join(DPS_OUTCOMES))
		with self._lock:
			self._dps_outcome = outcome
			if rounds is not None:
				self._dps_rounds = int(rounds)
			if retry_after is not None:
				self._retry_after = int(retry_after)

	def twin(self):
		with self._lock:
			return self._twin_document()

	def _twin_document(self):
		desired = dict(self._desired, **{'$version': self._desired_version})
		reported = dict(self._reported, **{'$version': self._reported_version})
		return {'desired': desired, 'reported': reported}

	# dropping device connections: a second client with the device's ID takes
	# the session over, so the hub's broker closes the device's connection

	def drop(self, connects):
		"""Drop the device now (connects 0) or right after its next hub CONNACKs."""
		if connects:
			with self._lock:
				self._drop_connects = int(connects)
			return
		self._kick()

	def on_broker_event(self, event):
		if event.get('what') != 'connect':
			return
		with self._lock:
			self._device = event['client']
			if event['service'] != 'hub' or self._drop_connects == 0:
				return
			self._drop_connects -= 1
		self._kick()

	def _kick(self):
		with self._lock:
			device = self._device
		if not device:
			raise ValueError('no device has connected yet')
		kicker = mqtt.Client(client_id=device, protocol=mqtt.MQTTv311)
		kicker.connect(self._clients['hub'].address, SERVICE_PORT, keepalive=10)
		kicker.loop(timeout=1.0)
		kicker.disconnect()
		self._events.add('drop', client=device)

	# messages from the device

	def _on_message(self, client, userdata, message):
		topic = message.topic
		try:
			if topic.startswith(DPS_REGISTER) or topic.startswith(DPS_QUERY):
				self._on_dps(topic, message.payload)
			elif topic.startswith(TWIN_GET):
				self._on_twin_get(topic, message.payload)
			elif topic.startswith(TWIN_REPORTED):
				self._on_reported(topic, message.payload)
			elif topic.startswith(METHOD_RESPONSE):
				self._on_method_response(topic, message.payload)
			elif TELEMETRY.match(topic):
				self._events.add('telemetry', topic=topic, device=TELEMETRY.match(topic).group(1),
				                 **payload_fields(message.payload))
			else:
				self._events.add('unexpected', topic=topic, **payload_fields(message.payload))
		except Exception as e:
			self._events.add('error', topic=topic, error=repr(e))

	def _on_dps(self, topic, payload):
		register = topic.startswith(DPS_REGISTER)
		rid = query_value(topic, '$rid') or ''
		fields = payload_fields(payload)
		if register:
			self._events.add('dps_register', topic=topic, **fields)
		else:
			self._events.add('dps_query', topic=topic,
			                 operation_id=query_value(topic, 'operationId'), **fields)

		failure, retry_after = self._failures.take_with_retry_after('dps')
		if failure is not None:
			suffix = '' if retry_after is None else '&retry-after=%d' % retry_after
			self._publish('$dps/registrations/res/%d/?$rid=%s%s' % (failure, rid, suffix),
			              {'errorCode': failure * 1000 + 1, 'trackingId': uuid.uuid4().hex,
			               'message': 'injected failure',
			               'timestampUtc': '2026-01-01T00:00:00.000Z'},
			              'dps_response', status=failure)
			return

		with self._lock:
			if register:
				self._operation_id = '4.' + uuid.uuid4().hex
				self._dps_answers = 0
			operation = self._operation_id
			known = register or query_value(topic, 'operationId') == operation
			if known:
				self._dps_answers += 1
			assigning = self._dps_answers <= self._dps_rounds
			outcome, retry_after = self._dps_outcome, self._retry_after
			device = self._device

		if not known:
			self._publish('$dps/registrations/res/404/?$rid=%s' % rid,
			              {'errorCode': 404002, 'message': 'unknown operation'},
			              'dps_response', status=404)
			return

		if assigning:
			self._publish('$dps/registrations/res/202/?$rid=%s&retry-after=%d' % (rid, retry_after),
			              {'operationId': operation, 'status': 'assigning'},
			              'dps_response', status=202)
			return

		if outcome == 'not_json':
			self._publish('$dps/registrations/res/202/?$rid=%s&retry-after=%d' % (rid, retry_after),
			              b'this is not JSON {', 'dps_response', status=202)
			return
		if outcome in ('401', '429'):
			status = int(outcome)
			suffix = '&retry-after=%d' % retry_after if status == 429 else ''
			self._publish('$dps/registrations/res/%d/?$rid=%s%s' % (status, rid, suffix),
			              {'errorCode': status * 1000 + 2, 'trackingId': uuid.uuid4().hex,
			               'message': 'refused by the simulated DPS',
			               'timestampUtc': '2026-01-01T00:00:00.000Z'},
			              'dps_response', status=status)
			return

		state = {'registrationId': device, 'status': outcome}
		if outcome == 'assigned':
			state.update(assignedHub=self._hub_host, deviceId=device, substatus='initialAssignment',
			             lastUpdatedDateTimeUtc='2026-01-01T00:00:00.000Z')
		else:
			state.update(errorCode=400207, errorMessage='provisioning ' + outcome)
		self._publish('$dps/registrations/res/200/?$rid=%s' % rid,
		              {'operationId': operation, 'status': outcome, 'registrationState': state},
		              'dps_response', status=200)

	def _on_twin_get(self, topic, payload):
		rid = query_value(topic, '$rid')
		self._events.add('twin_get', topic=topic, rid=rid, **payload_fields(payload))
		failure = self._failures.take('twin_get')
		if failure is not None:
			self._publish('$iothub/twin/res/%d/?$rid=%s' % (failure, rid), {}, 'twin_response',
			              status=failure)
			return
		with self._lock:
			document = self._twin_document()
		self._publish('$iothub/twin/res/200/?$rid=%s' % rid, document, 'twin_response', status=200)

	def _on_reported(self, topic, payload):
		rid = query_value(topic, '$rid')
		fields = payload_fields(payload)
		self._events.add('reported_patch', topic=topic, rid=rid, **fields)
		failure = self._failures.take('twin_patch')
		if failure is None and not (fields['json'] and isinstance(fields['payload'], dict)):
			failure = 400
		if failure is not None:
			self._publish('$iothub/twin/res/%d/?$rid=%s' % (failure, rid), {}, 'twin_response',
			              status=failure)
			return
		with self._lock:
			merge_patch(self._reported, fields['payload'])
			self._reported_version += 1
			version = self._reported_version
		self._publish('$iothub/twin/res/204/?$rid=%s&$version=%d' % (rid, version), b'',
		              'twin_response', status=204, version=version)

	# requests of the control interface

	def push_desired(self, patch):
		if not isinstance(patch, dict):
			raise ValueError('a desired patch is a JSON object')
		with self._lock:
			merge_patch(self._desired, patch)
			self._desired_version += 1
			version = self._desired_version
		body = dict(patch, **{'$version': version})
		self._publish('$iothub/twin/PATCH/properties/desired/?$version=%d' % version, body,
		              'desired_patch', version=version)
		return version

	def publish_raw(self, topic, data):
		"""Send DATA on TOPIC to the device as it is; logged by its size and start."""
		client = self._clients['dps' if topic.startswith('$dps/') else 'hub'].client
		sent = client.publish(topic, data, qos=0).rc == mqtt.MQTT_ERR_SUCCESS
		self._events.add('raw_publish', topic=topic[:300], topic_size=len(topic), sent=sent,
		                 size=len(data), start=data[:100].decode('utf-8', 'replace'))

	def burst(self, patches, methods):
		"""
		PATCHES desired patches and METHODS "test_echo" calls, interleaved and
		as fast as the broker takes them; patch N names the image "burst/image/pN"
		"""
		rids, version = [], None
		for i in range(max(patches, methods)):
			if i < patches:
				version = self.push_desired({'installation': {'image': [
					{'path': 'burst/image/p%d' % i}]}})
			if i < methods:
				with self._lock:
					self._method_rid += 1
					rid = str(self._method_rid)
				self._publish('$iothub/methods/POST/test_echo/?$rid=%s' % rid,
				              {'message': 'burst %d' % i}, 'method_request', method='test_echo',
				              rid=rid)
				rids.append(rid)
		return {'rids': rids, 'version': version}

	def invoke(self, name, payload, timeout):
		waiter = {'done': threading.Event()}
		with self._lock:
			self._method_rid += 1
			rid = str(self._method_rid)
			self._method_waiters[rid] = waiter
		data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
		self._publish('$iothub/methods/POST/%s/?$rid=%s' % (name, rid), data, 'method_request',
		              method=name, rid=rid)
		answered = waiter['done'].wait(timeout)
		with self._lock:
			self._method_waiters.pop(rid, None)
		if not answered:
			return {'rid': rid, 'timeout': True}
		return {'rid': rid, 'status': waiter['status'], 'payload': waiter['payload']}

	def _on_method_response(self, topic, payload):
		status_text = topic[len(METHOD_RESPONSE):].split('/', 1)[0]
		rid = query_value(topic, '$rid')
		fields = payload_fields(payload)
		status = int(status_text) if status_text.isdigit() else status_text
		self._events.add('method_response', topic=topic, rid=rid, status=status, **fields)
		with self._lock:
			waiter = self._method_waiters.get(rid)
		if waiter:
			waiter.update(status=status, payload=fields['payload'])
			waiter['done'].set()
