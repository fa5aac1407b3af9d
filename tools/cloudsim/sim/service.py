"""
Service side of DPS and IoT Hub over MQTT: provisioning, twin, methods, telemetry.

For one device, the service hears the device's own topics and takes the
device's ID from its connection. For a fleet, the brokers' fronts put each
device's topics under its ID ("DEVICE/$iothub/..."), and every device has
a registration and a twin of its own.
"""

import collections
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

# retry-after of a request that DPS throttles, in seconds, unless told otherwise
THROTTLE_RETRY_AFTER = 3


def query_value(topic, name):
	"""Value of NAME in the '?a=b&c=d' part of a topic, or None."""
	_, _, query = topic.partition('?')
	for pair in query.split('&'):
		key, sep, value = pair.partition('=')
		if sep and key == name:
			return value
	return None


# IoT Hub's limits on reported properties: a patch that breaks one is refused
# with 400 and changes nothing
KEY_MAX = 1024                   # UTF-8 bytes of a key
STRING_MAX = 4 * 1024            # UTF-8 bytes of a string value
DEPTH_MAX = 10                   # objects nested below "reported"
REPORTED_MAX = 32 * 1024         # the reported section, counted by reported_size
ARGUMENT_INVALID = 400004        # IoT Hub's error code of such a refusal
FORBIDDEN_IN_KEYS = re.compile('[.$ \x00-\x1f\x80-\x9f]')


def utf8_size(text):
	return len(text.encode('utf-8', 'surrogatepass'))


def reported_size(value):
	"""
	Size of a value as IoT Hub counts it: a string its UTF-8 length, a number
	8, a boolean 4, an object the sum of its keys' UTF-8 lengths and their
	values' sizes (without "$version" and "$metadata"), an array the sum of its
	elements
	"""
	if isinstance(value, bool):
		return 4
	if isinstance(value, (int, float)):
		return 8
	if isinstance(value, str):
		return utf8_size(value)
	if isinstance(value, dict):
		return sum(utf8_size(k) + reported_size(v) for k, v in value.items()
		           if k not in ('$version', '$metadata'))
	if isinstance(value, list):
		return sum(reported_size(v) for v in value)
	return 4


def object_depth(value):
	"""Objects nested in VALUE, itself included; arrays add no level."""
	if isinstance(value, dict):
		return 1 + max((object_depth(v) for v in value.values()), default=0)
	if isinstance(value, list):
		return max((object_depth(v) for v in value), default=0)
	return 0


def reported_refusal(value, path='reported'):
	"""Why IoT Hub refuses the reported patch VALUE, or None."""
	if isinstance(value, dict):
		if path == 'reported' and max((object_depth(v) for v in value.values()),
		                              default=0) > DEPTH_MAX:
			return 'objects nested deeper than %d levels' % DEPTH_MAX
		for key, member in value.items():
			if utf8_size(key) > KEY_MAX:
				return 'key of %d bytes in %s' % (utf8_size(key), path)
			if FORBIDDEN_IN_KEYS.search(key):
				return 'key %r in %s holds a character not allowed' % (key, path)
			refusal = reported_refusal(member, path + '.' + key)
			if refusal:
				return refusal
	elif isinstance(value, list):
		for i, element in enumerate(value):
			refusal = reported_refusal(element, '%s[%d]' % (path, i))
			if refusal:
				return refusal
	elif isinstance(value, str) and utf8_size(value) > STRING_MAX:
		return 'string of %d bytes in %s' % (utf8_size(value), path)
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


class Throttle:
	"""Refuses a request when more than RATE arrived within the last second (0: never)."""

	def __init__(self, rate=0):
		self.rate = rate
		self._arrivals = collections.deque()

	def refuses(self):
		now = time.monotonic()
		self._arrivals.append(now)
		while self._arrivals[0] <= now - 1:
			self._arrivals.popleft()
		return bool(self.rate) and len(self._arrivals) > self.rate


class Twin:
	"""Desired and reported properties of one device, each with its $version."""

	def __init__(self, desired, version):
		self.desired = copy.deepcopy(desired)
		self.desired_version = version
		self.reported = {}
		self.reported_version = 1

	def document(self):
		desired = dict(self.desired, **{'$version': self.desired_version})
		reported = dict(self.reported, **{'$version': self.reported_version})
		return {'desired': desired, 'reported': reported}


class Registration:
	"""The DPS operation of one device and how many answers it got."""

	def __init__(self):
		self.operation = None
		self.answers = 0


class Service_client:
	"""The service's MQTT client on the broker of one service, subscribed there."""

	def __init__(self, name, address, on_message, fleet):
		self.address = address
		self.subscribed = threading.Event()
		self.client = mqtt.Client(client_id='cloudsim-service', clean_session=False,
		                          protocol=mqtt.MQTTv311)
		topics = [('+/' if fleet else '') + topic for topic in SUBSCRIPTIONS[name]]
		self.client.on_connect = lambda client, *_: client.subscribe(
			[(topic, 0) for topic in topics])
		self.client.on_subscribe = lambda *_: self.subscribed.set()
		self.client.on_message = on_message
		self.client.reconnect_delay_set(min_delay=0.1, max_delay=0.5)

	def start(self):
		self.client.connect(self.address, SERVICE_PORT, keepalive=30)
		self.client.loop_start()

	def stop(self):
		self.client.disconnect()
		self.client.loop_stop()

	def publish(self, topic, data):
		"""
		Whether DATA went out on TOPIC: not while the broker restarts, when
		the client may not have noticed yet that its connection is gone
		"""
		return self.subscribed.is_set() \
		       and self.client.publish(topic, data, qos=0).rc == mqtt.MQTT_ERR_SUCCESS


class Service:

	def __init__(self, events, failures, addresses, hub_host, desired, dps_outcome='assigned',
	             dps_rounds=1, retry_after=1, fleet=False, dps_rate=0,
	             throttle_retry_after=THROTTLE_RETRY_AFTER):
		self._events = events
		self._failures = failures
		self._hub_host = hub_host
		self._fleet = fleet
		self._lock = threading.Lock()

		self._dps_outcome = dps_outcome
		self._dps_rounds = dps_rounds
		self._retry_after = retry_after
		self._throttle = Throttle(dps_rate)
		self._throttle_retry_after = throttle_retry_after
		self._registrations = {}

		# a device's twin starts as the fleet's desired properties
		self._desired = Twin(desired, 1)
		self._twins = {} if fleet else {None: Twin(desired, 1)}

		self._method_rid = 0
		self._method_waiters = {}
		self._device = None
		self._drop_connects = 0

		self._clients = {name: Service_client(name, address, self._on_message, fleet)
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

	# devices

	def _sender(self, topic):
		"""The device that sent a message on TOPIC, and the topic as the device sent it."""
		if not self._fleet:
			return self._device, topic
		device, _, topic = topic.partition('/')
		return device, topic

	def _key(self, device):
		"""Key of DEVICE's registration and twin: one device has one of each."""
		return device if self._fleet else None

	def _twin(self, device):
		"""DEVICE's twin, made from the fleet's desired properties when it first appears."""
		key = self._key(device)
		if key not in self._twins:
			self._twins[key] = Twin(self._desired.desired, self._desired.desired_version)
		return self._twins[key]

	def _event(self, kind, device, **fields):
		"""An event of the cloud's log; for a fleet, it names the device."""
		if self._fleet:
			fields['device'] = device
		return self._events.add(kind, **fields)

	def _publish(self, device, topic, payload, kind, **fields):
		"""Publish to DEVICE; as on Azure, nothing is kept for a device that is away."""
		data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
		client = self._clients['dps' if topic.startswith('$dps/') else 'hub']
		sent = client.publish(device + '/' + topic if self._fleet else topic, data)
		self._event(kind, device, topic=topic, sent=sent, **payload_fields(data), **fields)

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

	def twin(self, device=None):
		if self._fleet and device is None:
			raise ValueError('name the device of the fleet')
		with self._lock:
			if self._key(device) not in self._twins:
				raise ValueError("no device '%s' has appeared" % device)
			return self._twin(device).document()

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
		# the front names the device before its first message can arrive
		if event.get('what') == 'identified':
			with self._lock:
				self._device = event['client']
			return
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
		device, topic = self._sender(message.topic)
		try:
			if topic.startswith(DPS_REGISTER) or topic.startswith(DPS_QUERY):
				self._on_dps(device, topic, message.payload)
			elif topic.startswith(TWIN_GET):
				self._on_twin_get(device, topic, message.payload)
			elif topic.startswith(TWIN_REPORTED):
				self._on_reported(device, topic, message.payload)
			elif topic.startswith(METHOD_RESPONSE):
				self._on_method_response(device, topic, message.payload)
			elif TELEMETRY.match(topic) and (not self._fleet
			                                 or TELEMETRY.match(topic).group(1) == device):
				self._events.add('telemetry', topic=topic, device=TELEMETRY.match(topic).group(1),
				                 **payload_fields(message.payload))
			else:
				self._event('unexpected', device, topic=topic, **payload_fields(message.payload))
		except Exception as e:
			self._event('error', device, topic=topic, error=repr(e))

	def _dps_refusal(self, device, rid, status, retry_after, message, code):
		suffix = '' if retry_after is None else '&retry-after=%d' % retry_after
		self._publish(device, '$dps/registrations/res/%d/?$rid=%s%s' % (status, rid, suffix),
		              {'errorCode': code, 'trackingId': uuid.uuid4().hex, 'message': message,
		               'timestampUtc': '2026-01-01T00:00:00.000Z'},
		              'dps_response', status=status)

	def _on_dps(self, device, topic, payload):
		register = topic.startswith(DPS_REGISTER)
		rid = query_value(topic, '$rid') or ''
		fields = payload_fields(payload)
		if register:
			self._event('dps_register', device, topic=topic, **fields)
		else:
			self._event('dps_query', device, topic=topic,
			            operation_id=query_value(topic, 'operationId'), **fields)

		# every request counts towards the rate, the refused ones too
		with self._lock:
			throttled = self._throttle.refuses()

		failure, retry_after = self._failures.take_with_retry_after('dps')
		if failure is not None:
			self._dps_refusal(device, rid, failure, retry_after, 'injected failure',
			                  failure * 1000 + 1)
			return
		if throttled:
			self._dps_refusal(device, rid, 429, self._throttle_retry_after,
			                  'Operations are being throttled for this tenant.', 429001)
			return

		with self._lock:
			registration = self._registrations.setdefault(self._key(device), Registration())
			if register:
				registration.operation = '4.' + uuid.uuid4().hex
				registration.answers = 0
			operation = registration.operation
			known = register or query_value(topic, 'operationId') == operation
			if known:
				registration.answers += 1
			assigning = registration.answers <= self._dps_rounds
			outcome, retry_after = self._dps_outcome, self._retry_after

		if not known:
			self._publish(device, '$dps/registrations/res/404/?$rid=%s' % rid,
			              {'errorCode': 404002, 'message': 'unknown operation'},
			              'dps_response', status=404)
			return

		if assigning:
			self._publish(device, '$dps/registrations/res/202/?$rid=%s&retry-after=%d'
			              % (rid, retry_after),
			              {'operationId': operation, 'status': 'assigning'},
			              'dps_response', status=202)
			return

		if outcome == 'not_json':
			self._publish(device, '$dps/registrations/res/202/?$rid=%s&retry-after=%d'
			              % (rid, retry_after),
			              b'this is not JSON {', 'dps_response', status=202)
			return
		if outcome in ('401', '429'):
			status = int(outcome)
			self._dps_refusal(device, rid, status, retry_after if status == 429 else None,
			                  'refused by the simulated DPS', status * 1000 + 2)
			return

		state = {'registrationId': device, 'status': outcome}
		if outcome == 'assigned':
			# the assigned hub knows the device from now on
			with self._lock:
				self._twin(device)
			state.update(assignedHub=self._hub_host, deviceId=device, substatus='initialAssignment',
			             lastUpdatedDateTimeUtc='2026-01-01T00:00:00.000Z')
		else:
			state.update(errorCode=400207, errorMessage='provisioning ' + outcome)
		self._publish(device, '$dps/registrations/res/200/?$rid=%s' % rid,
		              {'operationId': operation, 'status': outcome, 'registrationState': state},
		              'dps_response', status=200)

	def _on_twin_get(self, device, topic, payload):
		rid = query_value(topic, '$rid')
		self._event('twin_get', device, topic=topic, rid=rid, **payload_fields(payload))
		failure = self._failures.take('twin_get')
		if failure is not None:
			self._publish(device, '$iothub/twin/res/%d/?$rid=%s' % (failure, rid), {},
			              'twin_response', status=failure)
			return
		with self._lock:
			document = self._twin(device).document()
		self._publish(device, '$iothub/twin/res/200/?$rid=%s' % rid, document, 'twin_response',
		              status=200)

	def _on_reported(self, device, topic, payload):
		rid = query_value(topic, '$rid')
		fields = payload_fields(payload)
		self._event('reported_patch', device, topic=topic, rid=rid, **fields)
		failure = self._failures.take('twin_patch')
		refusal = None
		if failure is None and not (fields['json'] and isinstance(fields['payload'], dict)):
			failure, refusal = 400, 'not a JSON object'
		if failure is None:
			refusal = reported_refusal(fields['payload'])
			failure = refusal and 400
		with self._lock:
			twin = self._twin(device)
			if failure is None:
				merged = copy.deepcopy(twin.reported)
				merge_patch(merged, fields['payload'])
				if reported_size(merged) > REPORTED_MAX:
					failure, refusal = 400, 'reported properties of %d bytes, more than %d' % (
						reported_size(merged), REPORTED_MAX)
				else:
					twin.reported = merged
					twin.reported_version += 1
			version = twin.reported_version
		if failure is not None:
			# IoT Hub's error body, by whose errorCode the SDKs tell a refusal
			body = {'errorCode': ARGUMENT_INVALID, 'trackingId': uuid.uuid4().hex,
			        'message': refusal, 'timestampUtc': '2026-01-01T00:00:00.000Z'}
			self._publish(device, '$iothub/twin/res/%d/?$rid=%s' % (failure, rid),
			              body if refusal else {}, 'twin_response',
			              status=failure, **({'refusal': refusal} if refusal else {}))
			return
		self._publish(device, '$iothub/twin/res/204/?$rid=%s&$version=%d' % (rid, version), b'',
		              'twin_response', status=204, version=version)

	# requests of the control interface

	def push_desired(self, patch):
		"""Patch the desired properties of every device, and of those still to appear."""
		if not isinstance(patch, dict):
			raise ValueError('a desired patch is a JSON object')
		with self._lock:
			twins = [self._desired] + list(self._twins.values())
			for twin in twins:
				merge_patch(twin.desired, patch)
				twin.desired_version += 1
			devices = [(device, twin.desired_version) for device, twin in self._twins.items()]
		for device, version in devices:
			self._publish(device,
			              '$iothub/twin/PATCH/properties/desired/?$version=%d' % version,
			              dict(patch, **{'$version': version}), 'desired_patch', version=version)
		return self._desired.desired_version

	def publish_raw(self, topic, data, device=None):
		"""Send DATA on TOPIC to the device as it is; logged by its size and start."""
		client = self._clients['dps' if topic.startswith('$dps/') else 'hub']
		sent = client.publish(device + '/' + topic if self._fleet else topic, data)
		self._event('raw_publish', device, topic=topic[:300], topic_size=len(topic), sent=sent,
		            size=len(data), start=data[:100].decode('utf-8', 'replace'))

	def burst(self, patches, methods, device=None):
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
				self._publish(device, '$iothub/methods/POST/test_echo/?$rid=%s' % rid,
				              {'message': 'burst %d' % i}, 'method_request', method='test_echo',
				              rid=rid)
				rids.append(rid)
		return {'rids': rids, 'version': version}

	def invoke(self, name, payload, timeout, device=None):
		if self._fleet and device is None:
			raise ValueError('name the device of the fleet')
		waiter = {'done': threading.Event()}
		with self._lock:
			self._method_rid += 1
			rid = str(self._method_rid)
			self._method_waiters[rid] = waiter
		data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
		self._publish(device, '$iothub/methods/POST/%s/?$rid=%s' % (name, rid), data,
		              'method_request', method=name, rid=rid)
		answered = waiter['done'].wait(timeout)
		with self._lock:
			self._method_waiters.pop(rid, None)
		if not answered:
			return {'rid': rid, 'timeout': True}
		return {'rid': rid, 'status': waiter['status'], 'payload': waiter['payload']}

	def _on_method_response(self, device, topic, payload):
		status_text = topic[len(METHOD_RESPONSE):].split('/', 1)[0]
		rid = query_value(topic, '$rid')
		fields = payload_fields(payload)
		status = int(status_text) if status_text.isdigit() else status_text
		self._event('method_response', device, topic=topic, rid=rid, status=status, **fields)
		with self._lock:
			waiter = self._method_waiters.get(rid)
		if waiter:
			waiter.update(status=status, payload=fields['payload'])
			waiter['done'].set()
