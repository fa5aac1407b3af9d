"""
TLS front of a broker: a device's identity and rights, as DPS and IoT Hub check them.

The front terminates the device's TLS connection on 8883, takes the device ID
from the common name of its verified client certificate and refuses a
connection whose MQTT client ID or user name names another device (as Azure
does). It passes the MQTT packets on to the broker's plain device port and
treats what Azure does not allow as Azure does: a publication to a topic that
is not the device's own, one with QoS 2 or one larger than Azure takes closes
the connection, as does a subscription to a topic filter that is not the
device's own; a subscription asking for QoS 2 is granted QoS 1.

On Azure, DPS and IoT Hub answer the connection that asked alone, although
every device uses the same topics. A mosquitto broker forwards a message to
every subscriber of its topic, so for a fleet the front puts every topic and
topic filter of the device under "DEVICE/"; on the way back the prefix is
taken off again. The service side subscribes to "+/..." and answers under the
device's prefix.
"""

import asyncio
import re
import ssl
import threading

from .tls import Tls_stream, common_name, server_context

PORT = 8883

# MQTT 3.1.1 packet types
CONNECT, CONNACK, PUBLISH, SUBSCRIBE, UNSUBSCRIBE = 1, 2, 3, 8, 10

# seconds a device may take for its TLS handshake
HANDSHAKE_TIMEOUT = 30

# CONNACK return code of a refused identity
NOT_AUTHORIZED = 5

# characters that a topic level of MQTT cannot hold
NOT_IN_A_LEVEL = ('/', '+', '#', '\0')

# the largest payloads IoT Hub takes: a device-to-cloud message, a direct method's response
TELEMETRY_MAX = 256 * 1024
METHOD_RESPONSE_MAX = 128 * 1024


def rights(service, device):
	"""
	(publish topics, subscription filters) that SERVICE grants DEVICE, as
	patterns, each topic with the largest payload it takes (None: no limit of
	its own)
	"""
	d = re.escape(device)
	if service == 'dps':
		return ([(r'\$dps/registrations/PUT/iotdps-register/\?.*', None),
		         (r'\$dps/registrations/GET/iotdps-get-operationstatus/\?.*', None)],
		        [r'\$dps/registrations/res/#'])
	return ([(r'devices/%s/messages/events/.*' % d, TELEMETRY_MAX),
	         (r'\$iothub/twin/GET/\?.*', None),
	         (r'\$iothub/twin/PATCH/properties/reported/\?.*', None),
	         (r'\$iothub/methods/res/\d+/\?.*', METHOD_RESPONSE_MAX)],
	        [r'devices/%s/messages/devicebound/#' % d, r'\$iothub/twin/res/#',
	         r'\$iothub/twin/PATCH/properties/desired/#', r'\$iothub/methods/POST/#'])


class Refused(Exception):
	pass


def encode_length(length):
	out = bytearray()
	while True:
		byte, length = length % 128, length // 128
		out.append(byte | (0x80 if length else 0))
		if not length:
			return bytes(out)


def text(value):
	data = value.encode()
	return len(data).to_bytes(2, 'big') + data


class Reader:
	"""Fields of a packet body, in order."""

	def __init__(self, body):
		self.body = body
		self.at = 0

	def take(self, count):
		if self.at + count > len(self.body):
			raise Refused('packet ends inside a field')
		data = self.body[self.at:self.at + count]
		self.at += count
		return data

	def number(self):
		return int.from_bytes(self.take(2), 'big')

	def text(self):
		try:
			return self.take(self.number()).decode()
		except UnicodeDecodeError:
			raise Refused('text is not UTF-8')

	def rest(self):
		return self.body[self.at:]


async def read_packet(reader):
	"""(first byte, body) of the next packet, None at the end of the stream."""
	try:
		first = (await reader.readexactly(1))[0]
		length, shift = 0, 0
		for _ in range(4):
			byte = (await reader.readexactly(1))[0]
			length |= (byte & 0x7f) << shift
			shift += 7
			if not byte & 0x80:
				return first, await reader.readexactly(length)
	except asyncio.IncompleteReadError:
		return None
	raise Refused('remaining length longer than four bytes')


def packet(first, body):
	return bytes([first]) + encode_length(len(body)) + body


def connect_identity(body):
	"""Client ID and user name of a CONNECT packet (None without one)."""
	fields = Reader(body)
	fields.text()                           # protocol name, checked by the broker
	fields.take(1)                          # protocol level
	flags = fields.take(1)[0]
	fields.number()                         # keep-alive
	client = fields.text()
	if flags & 0x04:
		raise Refused('will messages are not simulated')
	return client, fields.text() if flags & 0x80 else None


class Front:
	"""
	The front of the broker of the service NAME ('dps' or 'hub') on
	ADDRESS:8883, passing on to UPSTREAM_PORT of the same address; it tells
	ON_IDENTIFIED each device that its certificate names, before the device's
	first packet is passed on.
	"""

	def __init__(self, name, address, upstream_port, pki_dir, events, hub_host, fleet,
	             on_identified):
		self.name = name
		self._fleet = fleet
		self._on_identified = on_identified
		self._address = address
		self._upstream_port = upstream_port
		self._events = events
		self._hub_host = hub_host
		self._context = server_context(pki_dir)
		self._loop = None
		self._thread = None
		self._server = None
		self._connections = {}   # writer -> its serving task

	# device identity, as DPS and IoT Hub check it

	def _check_user(self, device, user):
		if user is None:
			return False
		# whatever parameters follow, as the SDKs send different ones
		parts = user.split('/')
		if self.name == 'dps':
			return parts[1:3] == ['registrations', device]
		return parts[:2] == [self._hub_host, device]

	def _refuse(self, writer, device, reason):
		self._events.add('unexpected', service=self.name, what='connection refused',
		                 device=device, reason=reason)
		writer.write(packet(CONNACK << 4, bytes([0, NOT_AUTHORIZED])))

	# passing packets

	def _check_publish(self, device, first, topic, payload_size):
		qos = (first >> 1) & 3
		if qos > 1:
			raise Refused("PUBLISH with QoS %d to '%s'" % (qos, topic))
		for pattern, largest in rights(self.name, device)[0]:
			if re.fullmatch(pattern, topic, re.DOTALL):
				if largest is not None and payload_size > largest:
					raise Refused("PUBLISH of %d bytes to '%s', more than %d"
					              % (payload_size, topic, largest))
				return
		raise Refused("PUBLISH to '%s', not a topic of the device" % topic)

	def _check_filter(self, device, topic_filter):
		if not any(re.fullmatch(pattern, topic_filter, re.DOTALL)
		           for pattern in rights(self.name, device)[1]):
			raise Refused("SUBSCRIBE to '%s', not a topic of the device" % topic_filter)

	def _to_broker(self, device, prefix, first, body):
		kind = first >> 4
		if kind == PUBLISH:
			fields = Reader(body)
			topic = fields.text()
			if (first >> 1) & 3:
				fields.take(2)                  # packet identifier
			self._check_publish(device, first, topic, len(body) - fields.at)
			fields.at = 2 + len(topic.encode())
			return packet(first, text(prefix + topic) + fields.rest())
		if kind in (SUBSCRIBE, UNSUBSCRIBE):
			fields = Reader(body)
			out = fields.take(2)
			while fields.at < len(body):
				topic_filter = fields.text()
				if kind == SUBSCRIBE:
					self._check_filter(device, topic_filter)
				out += text(prefix + topic_filter)
				if kind == SUBSCRIBE:
					# IoT Hub grants QoS 1 at most
					out += bytes([min(fields.take(1)[0], 1)])
			return packet(first, out)
		return packet(first, body)

	def _to_device(self, prefix, first, body):
		if first >> 4 != PUBLISH:
			return packet(first, body)
		fields = Reader(body)
		topic = fields.text()
		if not topic.startswith(prefix):
			raise Refused("broker sent '%s' outside the device's topics" % topic)
		return packet(first, text(topic[len(prefix):]) + fields.rest())

	async def _pass(self, reader, writer, convert):
		while True:
			read = await read_packet(reader)
			if read is None:
				return
			writer.write(convert(*read))
			await writer.drain()

	async def _serve(self, raw_reader, raw_writer):
		upstream, device = None, None
		self._connections[raw_writer] = asyncio.current_task()
		reader = writer = Tls_stream(self._context, raw_reader, raw_writer)
		try:
			try:
				await asyncio.wait_for(writer.handshake(), HANDSHAKE_TIMEOUT)
			except (ssl.SSLError, ConnectionError, asyncio.TimeoutError) as e:
				self._events.add('broker', service=self.name, what='tls_error',
				                 reason=str(e) or type(e).__name__)
				return
			device = common_name(writer.peercert())
			self._on_identified(device)

			first = await read_packet(reader)
			if first is None:
				return
			if first[0] >> 4 != CONNECT:
				raise Refused('first packet is not CONNECT')
			client, user = connect_identity(first[1])
			if not device or any(c in device for c in NOT_IN_A_LEVEL):
				self._refuse(writer, device, "certificate names no device ID")
				return
			if client != device:
				self._refuse(writer, device, "client ID '%s' is not the certificate's" % client)
				return
			if not self._check_user(device, user):
				self._refuse(writer, device, "user name '%s' is not the device's" % user)
				return

			prefix = device + '/' if self._fleet else ''
			try:
				upstream = await asyncio.open_connection(self._address, self._upstream_port)
			except OSError:
				return
			upstream[1].write(packet(*first))
			passes = [asyncio.ensure_future(self._pass(
			              reader, upstream[1], lambda *p: self._to_broker(device, prefix, *p))),
			          asyncio.ensure_future(self._pass(
			              upstream[0], writer, lambda *p: self._to_device(prefix, *p)))]

			# either side ending ends the connection
			done, pending = await asyncio.wait(passes, return_when=asyncio.FIRST_COMPLETED)
			for task in pending:
				task.cancel()
			for task in done:
				task.result()
		except Refused as e:
			self._events.add('unexpected', service=self.name, what='packet refused',
			                 device=device, reason=str(e))
		except (ConnectionError, ssl.SSLError, asyncio.CancelledError):
			pass
		except Exception as e:
			self._events.add('error', during='%s front' % self.name, device=device,
			                 error=repr(e))
		finally:
			self._connections.pop(raw_writer, None)
			for stream in (raw_writer, upstream[1] if upstream else None):
				if stream:
					stream.close()

	def _on_loop_exception(self, loop, context):
		"""A TLS failure ends only its connection, as on the broker."""
		failure = context.get('exception')
		if isinstance(failure, (ssl.SSLError, ConnectionError)):
			self._events.add('broker', service=self.name, what='tls_error', reason=str(failure))
		else:
			self._events.add('error', during='%s front' % self.name,
			                 error=context.get('message'))

	# lifecycle, from the broker's thread

	def start(self):
		self._loop = asyncio.new_event_loop()
		self._loop.set_exception_handler(self._on_loop_exception)
		self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
		self._thread.start()

		async def listen():
			return await asyncio.start_server(self._serve, self._address, PORT, backlog=1024)
		self._server = asyncio.run_coroutine_threadsafe(listen(), self._loop).result(10)

	def stop(self):
		"""Stop listening and close every device's connection, as a stopping broker does."""
		if not self._loop:
			return

		async def close():
			if not self._server:
				return
			self._server.close()
			connections = dict(self._connections)
			for writer in connections:
				writer.transport.abort()
			await asyncio.gather(*connections.values(), return_exceptions=True)
			await self._server.wait_closed()
		asyncio.run_coroutine_threadsafe(close(), self._loop).result(10)
		self._loop.call_soon_threadsafe(self._loop.stop)
		self._thread.join()
		self._loop.close()
		self._loop = None
		self._server = None
