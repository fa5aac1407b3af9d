"""
\\brief  One run of the agent against the simulated cloud, inside scripts/sandbox

Used by the end-to-end tests and the demo. Everything lives in the sandbox's
state directory: pki/ (scripts/test-pki, the device identity by certforge
in pki/certforge/), cloud/ (the simulator's events.jsonl,
broker logs, blobs), rom/ and report/ (the agent's ROMs and reports),
cloudlink.log (the agent's output) and, where a run starts the stand-in for
the depot download manager (tools/depotsim), depotsim.log.
"""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

from sim.control import request

ID_SCOPE = '0ne00TALV55'
ARCH = 'arm_v8a'
LASTBOOT = '2026-12-20T22:00:00Z\n'

# a line of cloudlink --check: the check, its outcome and what it says
CHECK_LINE = re.compile(r'check (.+?): (ok|FAILED|not checked), (.*?)(\x1b\[0m)?$')

# the subscriptions of the agent's hub session, in their order
HUB_SUBSCRIPTIONS = ['$iothub/methods/POST/#', '$iothub/twin/res/#',
                     '$iothub/twin/PATCH/properties/desired/#']

# where a broker takes devices while a link relay takes its host name's address
BEHIND_RELAY = {'dps': '127.0.0.4', 'hub': '127.0.0.3'}

# the sandbox's address of the blob host (port 443), of its own so that a link relay can take it
BLOB_ADDRESS = '127.0.0.3'

# events by which the simulated cloud tells of a fault of its own (an exception in
# a server) or of a message it has no answer for
TROUBLE = ('error', 'unexpected', 'http_unexpected')


def write_file(path, data):
	"""Write by temporary file and rename, as the device's ROM server does."""
	temporary = path + '.tmp'
	with open(temporary, 'wb') as f:
		f.write(data if isinstance(data, bytes) else data.encode())
	os.replace(temporary, path)


def node_text(node_type, attributes, hid=False):
	"""A node of NODE_TYPE with ATTRIBUTES (name, value pairs), in XML or HID."""
	if hid:
		return '%s\n%s-\n' % (node_type, ''.join('  %s: %s\n' % item for item in attributes))
	return '<%s%s/>\n' % (node_type, ''.join(' %s="%s"' % item for item in attributes))


def write_agent_roms(rom, hub, identity, certificate, config=None, hid=False):
	"""
	The agent's ROMs in the directory ROM: its settings (with CONFIG's
	attributes), certforge's files IDENTITY and CERTIFICATE as they are (the
	identity ends in its NUL), the last boot and a version; the settings and
	the version in HID if HID is true
	"""
	os.makedirs(rom, exist_ok=True)
	attributes = {'arch': ARCH, 'iot_hub_hostname': hub, 'iot_dps_id_scope': ID_SCOPE}
	attributes.update(config or {})
	write_file(os.path.join(rom, 'agent_config'),
	           node_text('config', attributes.items(), hid))
	for name, made in (('identity', identity), ('certificate', certificate)):
		with open(made, 'rb') as f:
			write_file(os.path.join(rom, name), f.read())
	write_file(os.path.join(rom, 'lastboot'), LASTBOOT)
	write_file(os.path.join(rom, 'version'), node_text('version', [('value', '1.0.0')], hid))


def behind_relays(*services):
	"""cloudsim's options that leave the addresses of SERVICES' host names to link relays"""
	return [option for service in services
	        for option in ('--device-address', '%s=%s' % (service, BEHIND_RELAY[service]))]


def wait_for(condition, timeout, what):
	"""Poll CONDITION until it gives a true value, at most TIMEOUT seconds."""
	deadline = time.monotonic() + timeout
	while True:
		result = condition()
		if result:
			return result
		if time.monotonic() > deadline:
			raise AssertionError('waited %d s for %s' % (timeout, what))
		time.sleep(0.05)


class Link_relay:
	"""A run of tools/linkrelay, stopped by its PID with the run."""

	def __init__(self, path, listen, target, options):
		self.name = os.path.basename(path)
		self.control = path + '.sock'
		ready = path + '.ready'
		self.process = subprocess.Popen(
			[os.path.join(REPO, 'tools', 'linkrelay', 'linkrelay'), '--listen', listen,
			 '--target', target, '--control', self.control, '--ready', ready,
			 '--log', path + '.log', *options])
		wait_for(lambda: os.path.exists(ready) or self.process.poll() is not None, 10,
		         'the link relay to listen')
		if self.process.poll() is not None:
			raise RuntimeError('linkrelay ended with %d, see %s.log'
			                   % (self.process.returncode, path))

	def stop(self):
		self.process.terminate()
		self.process.wait(15)

	def ctl(self, command):
		"""Send COMMAND (cut, restore, stats) and return the relay's answer."""
		return json.loads(subprocess.run(
			[os.path.join(REPO, 'tools', 'linkrelay', 'linkrelay'), '--control', self.control,
			 command], check=True, capture_output=True, text=True).stdout)


class Device_run:

	def __init__(self, cloudlink, certforge, identity='talvessa-device-1'):
		self.dir = os.environ.get('SANDBOX_DIR')
		if not self.dir:
			raise RuntimeError('run inside scripts/sandbox')
		self.cloudlink = cloudlink
		self.certforge = certforge
		self.identity = identity
		self.hub = os.environ['SANDBOX_HUB_HOST']
		self.pki = os.path.join(self.dir, 'pki')
		self.certforge_log = os.path.join(self.pki, 'certforge', 'log')
		self.pki_log = os.path.join(self.dir, 'test-pki.log')
		self.cloud_dir = os.path.join(self.dir, 'cloud')
		self.rom = os.path.join(self.dir, 'rom')
		self.report = os.path.join(self.dir, 'report')
		self.agent_log = os.path.join(self.dir, 'cloudlink.log')
		self.event_log = os.path.join(self.cloud_dir, 'events.jsonl')
		self.depot_log = os.path.join(self.dir, 'depotsim.log')
		self._cloud = None
		self._agent = None
		self._asked_for = []
		self._depot = None
		self._relays = []

	def __enter__(self):
		# SIGTERM from the sandbox unwinds the run, so the agent and the cloud are stopped
		signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
		return self

	def __exit__(self, *_):
		self.stop()

	# set-up

	def make_pki(self, fleet=0):
		"""
		The CAs, and the device identity by certforge, installed as the agent's
		TLS files; or FLEET device identities in pki/fleet/ID/
		"""
		devices = ['--fleet', str(fleet)] if fleet else ['--identity', self.identity, '--install']
		with open(self.pki_log, 'w') as log:
			made = subprocess.run([os.path.join(REPO, 'scripts', 'test-pki'), '--certforge',
			                       self.certforge, *devices],
			                      stdout=log, stderr=subprocess.STDOUT)
		if made.returncode != 0:
			raise RuntimeError('test-pki ended with %d, see %s' % (made.returncode, self.pki_log))

	def start_cloud(self, *options):
		ready = os.path.join(self.cloud_dir, 'ready')
		if os.path.exists(ready):
			os.unlink(ready)
		self._cloud = subprocess.Popen(
			[os.path.join(HERE, 'cloudsim'), '--state', self.cloud_dir, '--pki', self.pki,
			 *options],
			stdout=open(os.path.join(self.dir, 'cloudsim.out'), 'w'), stderr=subprocess.STDOUT)
		self.wait_for(lambda: os.path.exists(ready) or self._cloud.poll() is not None, 30,
		           'the simulated cloud to come up')
		if self._cloud.poll() is not None:
			raise RuntimeError('cloudsim ended with %d, see %s/cloudsim.out'
			                   % (self._cloud.returncode, self.dir))

	def write_roms(self, config=None, hid=False):
		write_agent_roms(self.rom, self.hub, os.path.join(self.pki, 'identity'),
		                 os.path.join(self.pki, 'device_chain.pem'), config, hid)

	def set_rom(self, name, content):
		write_file(os.path.join(self.rom, name), content)

	def start_agent(self):
		self._agent = subprocess.Popen(
			[self.cloudlink, '--rom-dir', self.rom, '--report-dir', self.report],
			stdout=open(self.agent_log, 'w'), stderr=subprocess.STDOUT)

	def start(self, *cloud_options):
		"""PKI, cloud, ROMs and agent: the usual start of a run."""
		self.make_pki()
		self.start_cloud(*cloud_options)
		self.write_roms()
		self.start_agent()

	def start_relay(self, name, listen, target, *options):
		"""
		A link relay (tools/linkrelay) from LISTEN to TARGET (ADDR:PORT) with
		OPTIONS, its log and control socket named after NAME in the run's
		directory
		"""
		relay = Link_relay(os.path.join(self.dir, name), listen, target, options)
		self._relays.append(relay)
		return relay

	def start_service_relay(self, service, *options, name=None):
		"""
		A link relay with OPTIONS on the agent's way to SERVICE's broker (dps,
		hub), which the cloud runs behind_relays(SERVICE)
		"""
		host = os.environ['SANDBOX_DPS_HOST'] if service == 'dps' else self.hub
		return self.start_relay(name or service + '_relay',
		                        '%s:8883' % socket.gethostbyname(host),
		                        '%s:8883' % BEHIND_RELAY[service], *options)

	def start_download_manager(self, *options):
		"""The stand-in for the depot download manager on the agent's ROMs and reports."""
		for directory in (self.rom, self.report):
			os.makedirs(directory, exist_ok=True)
		self._depot = subprocess.Popen(
			[os.path.join(REPO, 'tools', 'depotsim', 'depotsim'), '--rom-dir', self.rom,
			 '--report-dir', self.report, '--log', self.depot_log, *options],
			stdout=subprocess.DEVNULL, stderr=open(self.depot_log, 'a'))

	def report_text(self, name):
		"""Text of the agent's report NAME up to its NUL, None while there is none."""
		try:
			with open(os.path.join(self.report, name), 'rb') as f:
				return f.read().split(b'\0', 1)[0].decode()
		except FileNotFoundError:
			return None

	def agent_alive(self):
		return self._agent is not None and self._agent.poll() is None

	def agent_resources(self):
		"""The agent's resident memory in KiB and its open file descriptors."""
		pid = self._agent.pid
		with open('/proc/%d/status' % pid) as f:
			rss = next(int(line.split()[1]) for line in f if line.startswith('VmRSS:'))
		return rss, len(os.listdir('/proc/%d/fd' % pid))

	def stop(self):
		relays = [(relay.name, relay.process) for relay in self._relays]
		for name, process in [('agent', self._agent), ('depot', self._depot)] + relays + [
		                      ('cloud', self._cloud)]:
			if process is None or process.poll() is not None:
				continue
			process.send_signal(signal.SIGTERM)
			try:
				process.wait(timeout=15)
			except subprocess.TimeoutExpired:
				process.kill()
				process.wait()

	# observation

	def wait_for(self, condition, timeout, what):
		return wait_for(condition, timeout, what)

	def log_lines(self):
		try:
			with open(self.agent_log, encoding='utf-8', errors='replace') as f:
				return f.read().splitlines()
		except FileNotFoundError:
			return []

	def log_index(self, text, start=0):
		"""Index of the first agent log line from START on that contains TEXT, or None."""
		for index, line in enumerate(self.log_lines()[start:], start):
			if text in line:
				return index
		return None

	def wait_log(self, text, count=1, timeout=60):
		"""Wait until TEXT is in COUNT lines of the agent's log; index of the last one."""
		def found():
			hits = [i for i, line in enumerate(self.log_lines()) if text in line]
			if not self.agent_alive() and len(hits) < count:
				raise AssertionError("agent ended (%s) before logging '%s'"
				                     % (self._agent.poll(), text))
			return hits[count - 1] + 1 if len(hits) >= count else None
		return self.wait_for(found, timeout, "'%s' in the agent's log" % text) - 1

	def events(self, kind=None, **match):
		try:
			with open(self.event_log, encoding='utf-8') as f:
				events = [json.loads(line) for line in f if line.endswith('\n')]
		except FileNotFoundError:
			return []
		return [e for e in events if (kind is None or e['kind'] == kind)
		        and all(e.get(k) == v for k, v in match.items())]

	def wait_event(self, kind, predicate=lambda e: True, after=0, timeout=60, **match):
		"""First event of KIND (with fields MATCH, passing PREDICATE) with seq above AFTER."""
		def found():
			for e in self.events(kind, **match):
				if e['seq'] > after and predicate(e):
					return e
			return None
		return self.wait_for(found, timeout, "a '%s' event %s in the cloud's log" % (kind, match))

	def patch_answer(self, patch):
		"""The hub's answer to the reported patch PATCH (an event), once it is there."""
		rid = '?$rid=%s&' % patch['rid']
		return self.wait_event('twin_response', lambda e: rid in e['topic'] + '&',
		                       after=patch['seq'])

	def wait_events(self, kind, count, timeout=60, **match):
		"""The first COUNT events of KIND, once there are that many."""
		return self.wait_for(lambda: self.events(kind, **match)[:count]
		                  if len(self.events(kind, **match)) >= count else None,
		                  timeout, "%d '%s' events in the cloud's log" % (count, kind))

	def self_check(self):
		"""
		Exit code, (check, outcome, detail) of each line in order, and the
		whole output of one cloudlink --check on the run's ROMs and TLS files
		"""
		done = subprocess.run([self.cloudlink, '--check', '--rom-dir', self.rom,
		                       '--report-dir', self.report], capture_output=True, text=True,
		                      timeout=60)
		output = done.stdout + done.stderr
		matches = [CHECK_LINE.search(line) for line in output.splitlines()]
		return done.returncode, [m.group(1, 2, 3) for m in matches if m], output

	def restart_broker(self):
		"""
		Restart the brokers and wait for the agent's reconnection; the new hub
		broker's start, which comes before anything the agent sends it (the
		service may hear the agent before the broker's log tells of it)
		"""
		connected = len([l for l in self.log_lines() if 'connected to IoT Hub' in l])
		self.ctl('restart_broker')
		# an agent that reconnects at once can be logged before the new broker's start
		stopped = self.events('broker', what='stopped', service='hub')[-1]
		self.wait_log('connected to IoT Hub', count=connected + 1, timeout=120)
		self.wait_event('broker', what='connect', after=stopped['seq'], service='hub')
		return self.events('broker', what='started', service='hub')[-1]

	def ctl(self, command, **arguments):
		return request(os.path.join(self.cloud_dir, 'ctl.sock'), command, **arguments)

	def ask_for(self, kind, **match):
		"""The scenario causes events of KIND (with the fields MATCH) on purpose."""
		self._asked_for.append((kind, match))

	def check_events(self):
		"""Fail on an event of TROUBLE that the scenario did not ask for."""
		def asked(event):
			return any(event['kind'] == kind and all(event.get(k) == v for k, v in match.items())
			           for kind, match in self._asked_for)
		unasked = [e for e in self.events() if e['kind'] in TROUBLE and not asked(e)]
		assert not unasked, 'the cloud saw what the run did not ask for: %s' % '; '.join(
			json.dumps(e)[:300] for e in unasked)

	def summary(self, lines=40):
		"""The tail of both logs, for a failure report."""
		out = ['--- agent log (%s), last %d lines' % (self.agent_log, lines)]
		out += self.log_lines()[-lines:]
		out += ['--- cloud events (%s), last %d' % (self.event_log, lines)]
		out += [json.dumps(e)[:300] for e in self.events()[-lines:]]
		return '\n'.join(out)
