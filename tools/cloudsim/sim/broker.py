"""
mosquitto on 1884 (the service side) and 1885 (the devices) of one address;
devices reach it through the front on 8883 (sim/front.py: TLS with client
certificates, the device's identity and rights), which for a fleet also gives
each device topics of its own.
"""

import os
import re
import signal
import socket
import subprocess
import threading
import time

from .front import Front

SERVICE_PORT = 1884
DEVICE_PORT = 1885

# the service's session outlives a restart, as the service of Azure never
# misses what a device sends: messages that come before the service has
# connected again wait in its session
CONFIG = """per_listener_settings true
persistence true
persistence_location {persistence}/
queue_qos0_messages true
set_tcp_nodelay {nodelay}
user root
log_dest file {log}
log_type all
{device_listener}
listener {service_port} {address}
allow_anonymous true
"""

# behind the front, which checks the device's certificate
DEVICE_LISTENER = """listener {port} {address}
allow_anonymous true"""


def wait_for_port(address, port, deadline):
	while time.monotonic() < deadline:
		try:
			with socket.create_connection((address, port), timeout=0.5):
				return True
		except OSError:
			time.sleep(0.05)
	return False


class Log_follower(threading.Thread):
	"""
	Turns the broker's log into events about device clients.

	Device clients are those that came in on DEVICE_PORT; their events
	carry the MQTT user name they sent. Behind a fleet's front, the topics of
	a device client lie under its client ID, which its events leave out.
	"""

	CONNECTION = re.compile(r"New connection from (\S+) on port (\d+)\.$")
	CONNECT    = re.compile(r"New client connected from (\S+) as (\S+) "
	                        r"\(p(\d), c(\d), k(\d+)(?:, u'(.*)')?\)\.$")
	SUBSCRIBE  = re.compile(r"Received SUBSCRIBE from (\S+)$")
	FILTER     = re.compile(r"^\t(.*) \(QoS (\d)\)$")
	PUBLISH    = re.compile(r"Received PUBLISH from (\S+) "
	                        r"\(d\d, q(\d), r(\d), m\d+, '(.*)', \.\.\. \((\d+) bytes\)\)$")
	DISCONNECT = re.compile(r"Client (\S+) (?:disconnected|closed its connection"
	                        r"|has exceeded timeout, disconnecting)")
	TLS_ERROR  = re.compile(r"(OpenSSL Error.*|Client \S+ disconnected: .*"
	                        r"|Socket error on client .*)$")

	def __init__(self, path, on_event, device_port, fleet):
		super().__init__(daemon=True)
		self._path = path
		self._on_event = on_event
		self._device_port = device_port
		self._fleet = fleet
		self._devices = set()
		self._device_peers = set()
		self._subscriber = None
		self._stopping = threading.Event()

	def stop(self):
		self._stopping.set()
		self.join()

	def _topic(self, client, topic):
		prefix = client + '/'
		return topic[len(prefix):] if self._fleet and topic.startswith(prefix) else topic

	def _line(self, line):
		text = line.split(': ', 1)[1] if ': ' in line else line

		if self._subscriber:
			m = self.FILTER.match(text)
			if m:
				self._on_event('subscribe', client=self._subscriber,
				               topic=self._topic(self._subscriber, m.group(1)),
				               qos=int(m.group(2)))
				return
			self._subscriber = None

		m = self.CONNECTION.search(text)
		if m:
			if int(m.group(2)) == self._device_port:
				self._device_peers.add(m.group(1))
			return

		m = self.CONNECT.search(text)
		if m:
			client, user = m.group(2), m.group(6)
			if m.group(1) not in self._device_peers:
				self._devices.discard(client)
				return
			self._device_peers.discard(m.group(1))
			self._devices.add(client)
			self._on_event('connect', client=client, peer=m.group(1), user=user,
			               clean_session=m.group(4) == '1', keepalive=int(m.group(5)))
			return

		m = self.SUBSCRIBE.search(text)
		if m and m.group(1) in self._devices:
			self._subscriber = m.group(1)
			return

		m = self.PUBLISH.search(text)
		if m and m.group(1) in self._devices:
			self._on_event('publish', client=m.group(1), topic=self._topic(m.group(1), m.group(4)),
			               qos=int(m.group(2)), retain=m.group(3) == '1', size=int(m.group(5)))
			return

		m = self.DISCONNECT.search(text)
		if m and m.group(1) in self._devices:
			self._devices.discard(m.group(1))
			self._on_event('disconnect', client=m.group(1), reason=text)
			return

		m = self.TLS_ERROR.search(text)
		if m:
			self._on_event('tls_error', reason=m.group(1))

	def run(self):
		while not os.path.exists(self._path) and not self._stopping.is_set():
			time.sleep(0.01)
		with open(self._path, encoding='utf-8', errors='replace') as log:
			pending = ''
			while True:
				chunk = log.readline()
				if not chunk:
					if self._stopping.is_set():
						return
					time.sleep(0.01)
					continue
				pending += chunk
				if pending.endswith('\n'):
					self._line(pending.rstrip('\n'))
					pending = ''


class Broker:
	"""
	One mosquitto process at a time for the service NAME (dps, hub) on
	ADDRESS; each start gets its own log file. Devices reach it through its
	front, which knows the hub by its host name HUB; for a FLEET each device
	has topics of its own.
	"""

	def __init__(self, name, address, state_dir, pki_dir, events, on_event, hub, fleet=False,
	             nodelay=False):
		self.name = name
		self._nodelay = nodelay
		self.address = address
		self._state_dir = state_dir
		self._listener = on_event
		self._events = events
		self._process = None
		self._follower = None
		self._starts = 0
		self._fleet = fleet
		self._front = Front(name, address, DEVICE_PORT, pki_dir, events, hub, fleet,
		                    lambda device: self._listener({'service': name, 'what': 'identified',
		                                                   'client': device}))

	def _on_event(self, what, **fields):
		event = self._events.add('broker', service=self.name, what=what, **fields)
		try:
			self._listener(event)
		except Exception as e:
			# a failing listener must not end the following of the log
			self._events.add('error', during='broker event', error=repr(e))

	def start(self):
		self._starts += 1
		log = os.path.join(self._state_dir, 'mosquitto-%s-%d.log' % (self.name, self._starts))
		conf = os.path.join(self._state_dir, 'mosquitto-%s.conf' % self.name)
		persistence = os.path.join(self._state_dir, 'mosquitto-%s-sessions' % self.name)
		os.makedirs(persistence, exist_ok=True)
		with open(conf, 'w') as f:
			f.write(CONFIG.format(log=log, address=self.address, service_port=SERVICE_PORT,
			                      persistence=persistence,
			                      nodelay='true' if self._nodelay else 'false',
			                      device_listener=DEVICE_LISTENER.format(
			                          port=DEVICE_PORT, address=self.address)))
		self._follower = Log_follower(log, self._on_event, DEVICE_PORT, self._fleet)
		self._follower.start()
		self._process = subprocess.Popen(['mosquitto', '-c', conf],
		                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
		deadline = time.monotonic() + 10
		if not (self._running(log, deadline)
		        and wait_for_port(self.address, DEVICE_PORT, deadline)
		        and wait_for_port(self.address, SERVICE_PORT, deadline)):
			self.stop()
			raise RuntimeError('mosquitto did not come up, see ' + log)
		try:
			self._front.start()
		except Exception:
			self.stop()
			raise
		self._events.add('broker', service=self.name, what='started', pid=self._process.pid,
		                 log=log)

	RUNNING = re.compile(r'^\d+: mosquitto version \S+ running$', re.MULTILINE)

	def _running(self, log, deadline):
		"""
		The broker says it runs, so it has bound all its ports: a port that
		answers may belong to another process while mosquitto gives up.
		"""
		while time.monotonic() < deadline and self._process.poll() is None:
			try:
				with open(log, encoding='utf-8', errors='replace') as f:
					if self.RUNNING.search(f.read()):
						return True
			except FileNotFoundError:
				pass
			time.sleep(0.02)
		return False

	def stop(self):
		self._front.stop()
		if self._process:
			self._process.send_signal(signal.SIGTERM)
			try:
				self._process.wait(timeout=10)
			except subprocess.TimeoutExpired:
				self._process.kill()
				self._process.wait()
			self._events.add('broker', service=self.name, what='stopped', pid=self._process.pid)
			self._process = None
		if self._follower:
			self._follower.stop()
			self._follower = None

	def restart(self):
		self.stop()
		self.start()

	def hold(self, seconds):
		"""
		Stop the broker's process for SECONDS: connections queue up in the
		kernel, but no handshake is answered and nothing is forwarded.
		"""
		process = self._process
		if not process:
			raise ValueError('the %s broker is not running' % self.name)
		process.send_signal(signal.SIGSTOP)
		self._events.add('broker', service=self.name, what='held', seconds=seconds)

		def release():
			process.send_signal(signal.SIGCONT)
			self._events.add('broker', service=self.name, what='released')
		timer = threading.Timer(seconds, release)
		timer.daemon = True
		timer.start()
