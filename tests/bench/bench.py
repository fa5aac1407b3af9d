#!/usr/bin/python3
"""
\\brief  The agent's and certforge's costs as ratios against what a user would
        compare them with

  bench.py --build DIR [--quick]

Runs inside scripts/sandbox (./run bench starts it there), with the simulated
cloud, the stand-in for the depot download manager and the real binaries of
DIR. Every figure is a ratio against an anchor measured in the same run:
where both sides can run at once they run at once, otherwise they take turns,
and each figure is the median of several windows. Prints one table: figure,
ours, anchor, ratio, goal. A figure that misses its goal fails nothing.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, 'tools', 'cloudsim'))

from device_run import Device_run
from sim.front import encode_length

# the agent's timer periods, in seconds
STATE_PERIOD = 0.2
RUN_PERIOD = 0.01

# how the simulated DPS answers: one "assigning" round with this retry-after
RETRY_AFTER = 1

TEMPLATE = ('<deploy arch="arm_v8a">\n'
            '\t<start name="from_template" pkg="talvessa/pkg/template/1"/>\n'
            '</deploy>\n')
PACKAGES = ['talvessa/pkg/weather/2026-01-10', 'talvessa/pkg/logger/2026-01-10']


def deploy(version):
	return {'dynamic': {'deploy': [{'start': {'name': package.split('/')[2], 'pkg': package,
	                                          'version': str(version)}}
	                               for package in PACKAGES]}}


def cpu_seconds(pid):
	"""Time on the CPU so far, from the scheduler's own account."""
	with open('/proc/%d/schedstat' % pid) as f:
		return int(f.read().split()[0]) / 1e9


def anonymous_kb(pid):
	with open('/proc/%d/smaps_rollup' % pid) as f:
		for line in f:
			if line.startswith('Anonymous:'):
				return int(line.split()[1])
	raise RuntimeError('no Anonymous line in smaps_rollup of %d' % pid)


def median(values):
	return statistics.median(values)


class Table:

	def __init__(self):
		self.rows = []

	def add(self, figure, ours, anchor, ratio, goal, met):
		self.rows.append((figure, ours, anchor, ratio, goal, 'yes' if met else 'NO'))
		print('  %s: %s against %s, %s (goal %s)' % (figure, ours, anchor, ratio, goal),
		      flush=True)

	def print(self):
		head = ('figure', 'ours', 'anchor', 'ratio', 'goal', 'met')
		widths = [max(len(str(row[i])) for row in self.rows + [head]) for i in range(6)]
		line = lambda row: '| ' + ' | '.join(str(v).ljust(w) for v, w in zip(row, widths)) + ' |'
		print(line(head))
		print('|' + '|'.join('-' * (w + 2) for w in widths) + '|')
		for row in self.rows:
			print(line(row))


class Bench_run(Device_run):
	"""A Device_run whose agent's lines are stamped with the time they came."""

	def start_agent(self):
		self.started = time.monotonic()
		self.loop_entered = None
		with open(self.agent_log, 'ab') as log:
			log.write(b'--- start\n')
			start = log.tell()
		self._agent = subprocess.Popen(
			[self.cloudlink, '--rom-dir', self.rom, '--report-dir', self.report],
			stdout=open(self.agent_log, 'ab'), stderr=subprocess.STDOUT)

		# the log as the agent writes it, looked at every millisecond
		def follow():
			with open(self.agent_log, 'rb') as log:
				log.seek(start)
				text = b''
				while b'entering loop state' not in text and self._agent.poll() is None:
					chunk = log.read()
					if not chunk:
						time.sleep(0.001)
					text = text[-100:] + chunk
				if b'entering loop state' in text:
					self.loop_entered = time.monotonic()
		threading.Thread(target=follow, daemon=True).start()

	def agent_pid(self):
		return self._agent.pid

	def wait_loop(self):
		self.wait_for(lambda: self.loop_entered, 60, 'the agent to enter its loop state')
		return self.loop_entered - self.started

	def stop_agent(self):
		self._agent.terminate()
		self._agent.wait(15)


def anchor_identity(run, device):
	"""
	Certificate and key of a DEVICE of its own, signed by the root CA: the hub
	takes one connection a device, so a client beside the agent needs one.
	"""
	key, csr, certificate = [os.path.join(run.pki, device + suffix)
	                         for suffix in ('.key', '.csr', '.pem')]
	subprocess.run(['openssl', 'req', '-new', '-newkey', 'ec', '-pkeyopt',
	                'ec_paramgen_curve:P-256', '-nodes', '-keyout', key, '-out', csr,
	                '-subj', '/CN=' + device], check=True, capture_output=True)
	subprocess.run(['openssl', 'x509', '-req', '-in', csr, '-CA', os.path.join(run.pki, 'root.pem'),
	                '-CAkey', os.path.join(run.pki, 'root.key'), '-days', '2', '-out', certificate],
	               check=True, capture_output=True)
	return device, certificate, key


class Peer:
	"""
	bench_peer as a device client of the hub, until stopped: the agent's
	device, or the IDENTITY (device, certificate, key) of anchor_identity
	"""

	def __init__(self, binary, mode, run, identity=None):
		etc = os.path.join(os.environ['SANDBOX_ETC'], 'azure')
		device, certificate, key = identity or (run.identity, os.path.join(etc, 'certificate'),
		                                        os.path.join(etc, 'private_key'))
		self.process = subprocess.Popen(
			[binary, mode, run.hub, device, os.path.join(etc, 'root_ca_certificates'),
			 certificate, key],
			stdout=subprocess.PIPE, text=True)
		if self.process.stdout.readline().strip() != 'connected':
			raise RuntimeError('bench_peer %s did not connect' % mode)
		self.pid = self.process.pid

	def stop(self):
		self.process.terminate()
		self.process.wait(15)


class Bench:

	def __init__(self, args):
		self.build = os.path.abspath(args.build)
		self.peer = os.path.join(self.build, 'tests', 'bench', 'bench_peer')
		self.windows = 3 if args.quick else 7
		self.table = Table()
		self.run = Bench_run(os.path.join(self.build, 'agent', 'cloudlink'),
		                     os.path.join(self.build, 'certforge', 'certforge'))

	def driver(self, *arguments):
		out = subprocess.run([self.peer, *arguments], check=True, capture_output=True,
		                     text=True).stdout
		return json.loads(out)

	def start(self):
		run = self.run
		run.make_pki()
		desired = os.path.join(run.dir, 'desired.json')
		with open(desired, 'w') as f:
			json.dump(deploy(0), f)
		# without Nagle's algorithm at the broker, a message behind an unacknowledged
		# one would wait for the agent's delayed ACK, some 40 ms
		run.start_cloud('--dps-rounds', '1', '--retry-after', str(RETRY_AFTER),
		                '--desired', desired, '--tcp-nodelay')
		run.write_roms()
		run.set_rom('dynamic_deploy', TEMPLATE)
		run.start_download_manager('--delay', '0')
		run.start_agent()
		run.wait_loop()

		# the deployment's packages are installed before any figure is taken
		run.wait_for(lambda: all(p in (run.report_text('dynamic_deploy') or '')
		                         for p in PACKAGES), 60, 'the desired packages to start')

	# P1, P2: idle cost and memory against a bare client in the same sandbox

	def idle(self):
		run = self.run
		bare = Peer(self.peer, 'idle', run, anchor_identity(run, 'bench-bare-idle'))
		agent = run.agent_pid()
		time.sleep(1)

		ratios, ours, theirs = [], [], []
		for _ in range(self.windows):
			a0, b0, t0 = cpu_seconds(agent), cpu_seconds(bare.pid), time.monotonic()
			time.sleep(3)
			a1, b1, t1 = cpu_seconds(agent), cpu_seconds(bare.pid), time.monotonic()
			ours.append((a1 - a0) / (t1 - t0))
			theirs.append((b1 - b0) / (t1 - t0))
			ratios.append(ours[-1] / theirs[-1])
		ratio = median(ratios)
		self.table.add('P1 CPU in the loop state, ms/s', '%.2f' % (median(ours) * 1000),
		               '%.2f' % (median(theirs) * 1000), '%.2f x' % ratio, '<= 1.1 x',
		               ratio <= 1.1)

		ours_kb, bare_kb = anonymous_kb(agent), anonymous_kb(bare.pid)
		self.table.add('P2 private memory in the loop state, KB', ours_kb, bare_kb,
		               '%+d KB' % (ours_kb - bare_kb), '<= +1024 KB',
		               ours_kb - bare_kb <= 1024)
		bare.stop()

		# a first round settles what the agent allocates once and the high-water mark
		# of its heap, each same round again must add nothing; a round that meets a
		# new high-water mark of the allocator adds pages once, a leak adds every time
		self.changes_and_calls(10000, 1000)
		growths = []
		for _ in range(self.windows):
			before = anonymous_kb(agent)
			self.changes_and_calls(10000, 1000)
			growths.append(anonymous_kb(agent) - before)
		growth = round(median(growths))
		self.table.add('P2 growth per round of 10,000 reported changes, 1,000 calls, KB',
		               growth, 0, '%+d KB' % growth, '0', growth <= 0)

	def changes_and_calls(self, changes, calls):
		run = self.run
		for i in range(changes):
			run.set_rom('platform_state', '<state counter="%d"/>' % i)
		answer = self.driver('burst', run.hub, str(calls))
		if answer['answered'] != calls:
			raise RuntimeError('calls lost while measuring memory: %s' % answer)
		# the last change goes out with the next once-a-second patch
		time.sleep(2)

	# P8: a burst of direct-method calls, the agent and a bare client taking turns

	def burst(self):
		run = self.run
		ours, theirs, lost = [], [], 0
		durations = []
		for _ in range(max(3, self.windows // 2)):
			answer = self.driver('burst', run.hub, '10000')
			lost += answer['sent'] - answer['answered']
			ours.append(answer['answered'] / answer['seconds'])

			run.stop_agent()
			bare = Peer(self.peer, 'echo', run)
			answer = self.driver('burst', run.hub, '10000')
			theirs.append(answer['answered'] / answer['seconds'])
			bare.stop()

			run.start_agent()
			durations.append(run.wait_loop())
		ratio = median([o / t for o, t in zip(ours, theirs)])
		self.table.add('P8 "test_echo" calls answered per s, burst of 10,000',
		               '%.0f' % median(ours), '%.0f' % median(theirs),
		               '%.2f x, %d lost' % (ratio, lost), '>= 0.9 x, 0 lost',
		               ratio >= 0.9 and lost == 0)
		return durations

	# P9: bytes on the wire of a patch for one small ROM change, the other seven ROMs present

	STATE_ROMS = {
		'nic_router_config': '<config><policy label="uplink" domain="uplink"/>'
		                     '<domain name="uplink" interface="10.0.2.15/24"/></config>',
		'platform_state': '<state><child name="nic" binary="nic_drv" version="2.1"/></state>',
		'management_deploy_config': '<config><start name="cloudlink" pkg="cloudlink/1"/>'
		                            '</config>',
		'management_state': '<state><child name="cloudlink" binary="cloudlink" version="1"/>'
		                    '</state>',
		'dynamic_certificates': '<certificates><certificate name="device" valid="2027"/>'
		                        '</certificates>',
		'dynamic_state': '<state><child name="weather" binary="weather" version="3"/></state>',
	}

	def patch_bytes(self):
		run = self.run
		for rom, content in self.STATE_ROMS.items():
			if not os.path.exists(os.path.join(run.rom, rom)):
				run.set_rom(rom, content)
		time.sleep(2)
		reported = run.ctl('twin')['twin']['reported']
		missing = {'version', 'download_state', 'dynamic_state', *self.STATE_ROMS} - set(reported)
		if missing:
			raise RuntimeError('state ROMs not reported: %s' % sorted(missing))

		topic = '$iothub/twin/PATCH/properties/reported/'
		ours, anchors = [], []
		for i in range(self.windows):
			seen = run.events()[-1]['seq']
			run.set_rom('version', '<version value="1.%d"/>' % i)
			publish = run.wait_event('broker', lambda e: e['topic'].startswith(topic),
			                         after=seen, what='publish', service='hub')
			patch = run.wait_event('reported_patch', after=seen)
			if set(patch['payload']) != {'version'}:
				raise RuntimeError('the patch held more than the change: %s' % patch['payload'])

			# a PUBLISH with QoS 1: fixed header, topic with its length, packet ID, payload
			remaining = 2 + len(publish['topic']) + 2 + publish['size']
			ours.append(1 + len(encode_length(remaining)) + remaining)
			member = json.dumps({'version': patch['payload']['version']}, separators=(',', ':'))
			anchors.append(len(publish['topic']) + len(member))
		whole = len(json.dumps({k: v for k, v in reported.items() if k != '$version'},
		                       separators=(',', ':')))
		extra = median(ours) - median(anchors)
		self.table.add('P9 reported patch of one small ROM change, 7 ROMs unchanged, bytes',
		               '%d' % median(ours), '%d (whole document %d)' % (median(anchors), whole),
		               '%+d bytes' % extra, '<= +64 bytes', extra <= 64)

	# P4: start to loop state against what the timers allow

	def start_up(self, durations):
		ticks_to_provisioned = int(RETRY_AFTER / STATE_PERIOD) + 1
		least = STATE_PERIOD * (ticks_to_provisioned + 3)
		ours = median(durations)
		self.table.add('P4 start to "entering loop state", s', '%.3f' % ours,
		               '%.3f' % least, '%+.3f s' % (ours - least), '<= +%.3f s' % STATE_PERIOD,
		               ours - least <= STATE_PERIOD)

	# P3: a desired patch to the "dynamic_deploy" report on disk

	def desired(self):
		run = self.run
		patches = os.path.join(run.dir, 'patches.jsonl')
		with open(patches, 'w') as f:
			for version in range(1, 201):
				f.write(json.dumps(deploy(version)) + '\n')
		answer = self.driver('desired', run.hub, '200', run.report, patches)
		for p in ('p50', 'p99'):
			ours = answer[p] * 1000
			self.table.add('P3 desired patch to "dynamic_deploy" report, %s, ms' % p,
			               '%.2f' % ours, '%.0f' % (RUN_PERIOD * 1000),
			               '%+.2f ms' % (ours - RUN_PERIOD * 1000), '<= +2 ms',
			               ours <= RUN_PERIOD * 1000 + 2)


class Upload_bench:
	"""The agent's "upload_log_files" and curl's three exchanges, taking turns."""

	SIZE = 64 * 1024 * 1024

	def __init__(self, bench):
		self.run = bench.run
		self.log_dir = os.path.join(os.environ['SANDBOX_ETC'], 'log')
		self.file = os.path.join(self.log_dir, 'bench.log')
		self.etc = os.path.join(os.environ['SANDBOX_ETC'], 'azure')
		self.count = 0

	def _tls(self):
		return ['--cacert', os.path.join(self.etc, 'root_ca_certificates'), '--cert',
		        os.path.join(self.etc, 'certificate'), '--key',
		        os.path.join(self.etc, 'private_key'), '--fail', '--silent', '--show-error']

	def _forget_blobs(self):
		shutil.rmtree(os.path.join(self.run.cloud_dir, 'blobs'), ignore_errors=True)

	def agent(self):
		start = time.monotonic()
		answer = self.run.ctl('invoke', method='upload_log_files', payload={}, timeout=300)
		seconds = time.monotonic() - start
		if not 200 <= answer.get('status', 0) < 300:
			raise RuntimeError('upload_log_files answered %s' % answer)
		self._forget_blobs()
		return seconds

	def curl(self):
		self.count += 1
		hub = 'https://%s/devices/%s/files' % (self.run.hub, self.run.identity)
		query = '?api-version=2020-03-13'
		start = time.monotonic()
		sas = json.loads(subprocess.run(
			['curl', *self._tls(), '-H', 'Content-Type: application/json', '-d',
			 json.dumps({'blobName': 'curl_%d' % self.count}), hub + query],
			check=True, capture_output=True, text=True).stdout)
		subprocess.run(['curl', *self._tls(), '-o', '/dev/null', '-H', 'x-ms-blob-type: BlockBlob',
		                '-T', self.file, 'https://%s/%s/%s%s' % (sas['hostName'],
		                sas['containerName'], sas['blobName'], sas['sasToken'])], check=True)
		subprocess.run(['curl', *self._tls(), '-o', '/dev/null', '-H',
		                'Content-Type: application/json', '-d', json.dumps(
		                {'correlationId': sas['correlationId'], 'isSuccess': True,
		                 'statusCode': 201, 'statusDescription': 'File uploaded successfully'}),
		                hub + '/notifications/' + query], check=True)
		seconds = time.monotonic() - start
		self._forget_blobs()
		return seconds

	def measure(self, windows, table):
		for name in os.listdir(self.log_dir):
			os.unlink(os.path.join(self.log_dir, name))
		with open(self.file, 'wb') as f:
			for _ in range(self.SIZE // (1024 * 1024)):
				f.write(os.urandom(1024 * 1024))
		ours, theirs = [], []
		for _ in range(windows):
			ours.append(self.SIZE / self.agent())
			theirs.append(self.SIZE / self.curl())
		os.unlink(self.file)
		ratio = median([o / t for o, t in zip(ours, theirs)])
		table.add('P5 "upload_log_files" of 64 MB, MB/s', '%.1f' % (median(ours) / 1e6),
		          '%.1f' % (median(theirs) / 1e6), '%.2f x' % ratio, '>= 0.95 x', ratio >= 0.95)


class Certforge_bench:
	"""certforge and the command-line tools that do its steps, taking turns."""

	# each step of the tools and the step of certforge it stands for
	TOOLS = [('TPM preparation', 'tpm2_startup', ['tpm2_startup', '-c']),
	         ('TPM preparation', 'tpm2_dictionarylockout', ['tpm2_dictionarylockout', '-c']),
	         ('key', 'openssl genpkey', ['openssl', 'genpkey', '-algorithm', 'EC', '-pkeyopt',
	                                     'ec_paramgen_curve:P-256', '-out', '{out}/key.pem']),
	         ('CSR', 'openssl req', ['openssl', 'req', '-new', '-key', '{out}/key.pem', '-subj',
	                                 '/CN=bench-device', '-out', '{out}/request.pem']),
	         ('signing', 'openssl x509', ['openssl', 'x509', '-req', '-provider', 'tpm2',
	                                      '-provider', 'default', '-in', '{out}/request.pem',
	                                      '-CA', '{pki}/intermediate.pem', '-CAkey',
	                                      '{pki}/intermediate.key.pem', '-days', '1',
	                                      '-set_serial', '0x8000000000000001',
	                                      '-out', '{out}/certificate.pem'])]

	def __init__(self, bench):
		self.bench = bench
		run = bench.run
		self.dir = os.path.join(run.dir, 'certforge_bench')
		self.out = os.path.join(self.dir, 'out')
		self.rom = os.path.join(self.dir, 'rom')
		for d in (self.out, self.rom):
			os.makedirs(d, exist_ok=True)
		with open(os.path.join(self.rom, 'config'), 'w') as f:
			f.write('<config intermediate_ca_private_key="%s/intermediate.key.pem" '
			        'intermediate_ca_certificate="%s/intermediate.pem" private_key="%s/key" '
			        'certificate="%s/chain" identity="%s/identity"/>\n'
			        % (run.pki, run.pki, self.out, self.out, self.out))
		with open(os.path.join(self.rom, 'identity'), 'w') as f:
			f.write('<identity value="bench-device"/>\n')
		self.env = dict(os.environ, TPM2OPENSSL_TCTI='device:/dev/tpm0',
		                TPM2TOOLS_TCTI='device:/dev/tpm0')

	def certforge(self):
		start = time.monotonic()
		subprocess.run([self.bench.run.certforge, '--rom-dir', self.rom, '--report-dir',
		                os.path.join(self.dir, 'report')], env=self.env, check=True,
		               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
		return time.monotonic() - start

	def tools(self):
		"""Seconds of each tool, and of writing the three files as a shell would."""
		times = []
		for _, name, command in self.TOOLS:
			start = time.monotonic()
			# a started TPM refuses another start-up: that answer costs the same
			subprocess.run([a.format(out=self.out, pki=self.bench.run.pki) for a in command],
			               env=self.env, check=name != 'tpm2_startup',
			               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
			times.append(time.monotonic() - start)
		start = time.monotonic()
		subprocess.run(['sh', '-c', 'cat "$1/certificate.pem" "$2/intermediate.pem" > "$1/chain" '
		                '&& printf "bench-device\\0" > "$1/identity"', 'sh', self.out,
		                self.bench.run.pki], check=True)
		times.append(time.monotonic() - start)
		return times

	def measure(self, windows):
		ours, theirs, tool_times = [], [], []
		for _ in range(windows):
			ours.append(self.certforge())
			tool_times.append(self.tools())
			theirs.append(sum(tool_times[-1]))
		ratio = median([o / t for o, t in zip(ours, theirs)])
		table = self.bench.table
		table.add('P6 certforge start to exit, ms', '%.1f' % (median(ours) * 1000),
		          '%.1f' % (median(theirs) * 1000), '%.2f x' % ratio, '<= 0.5 x', ratio <= 0.5)

		# the last line, after certforge's log
		steps = json.loads(subprocess.run(
			[os.path.join(self.bench.build, 'tests', 'bench', 'certforge_steps'),
			 os.path.join(self.bench.run.pki, 'intermediate.key.pem'),
			 os.path.join(self.bench.run.pki, 'intermediate.pem'), self.out, str(windows)],
			env=self.env, check=True, capture_output=True, text=True).stdout.splitlines()[-1])

		# the tools' time for each step of certforge
		anchor = {}
		for i, (step, _, _) in enumerate(self.TOOLS):
			anchor[step] = anchor.get(step, 0) + median([t[i] for t in tool_times])
		anchor['files'] = median([t[-1] for t in tool_times])
		steps['process start and end'] = median(ours) * 1000 - sum(steps.values())
		for step, ms in steps.items():
			tools = anchor.get(step if step != 'CA key' else None)
			table.add('P6   %s, ms' % step + (' (tools: with the CA key)' if step == 'signing'
			                                   else ''), '%.1f' % ms,
			          '%.1f' % (tools * 1000) if tools else '-', '', 'breakdown', True)


def slope(points):
	"""Least-squares slope of (x, y) points."""
	n = len(points)
	mean_x = sum(x for x, _ in points) / n
	mean_y = sum(y for _, y in points) / n
	return (sum((x - mean_x) * (y - mean_y) for x, y in points)
	        / sum((x - mean_x) ** 2 for x, _ in points))


def bend(points):
	"""
	Slope of the larger half of a series against that of the smaller half:
	about 1 for a linear cost, 2.5 and more for a quadratic one on the series
	measured here, a little above 1 for n log n.
	"""
	points = sorted(points)
	half = len(points) // 2
	return slope(points[half - 1:]) / slope(points[:half])


# a series counts as linear while its bend stays below this
MAX_BEND = 1.5


def in_process(bench, quick):
	out = os.path.join(bench.run.dir, 'in_process.json')
	subprocess.run([os.path.join(bench.build, 'tests', 'bench', 'cloudlink_bench'),
	                '--benchmark_out=' + out, '--benchmark_out_format=json',
	                '--benchmark_min_time=%s' % ('0.05' if quick else '0.3'),
	                '--benchmark_repetitions=%d' % (1 if quick else 3),
	                '--benchmark_report_aggregates_only=true'],
	               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
	results = {}
	for b in json.load(open(out))['benchmarks']:
		if b.get('aggregate_name', 'median') == 'median':
			name, _, arg = b['run_name'].partition('/')
			results.setdefault(name, []).append((int(arg), b['real_time'] / 1000))   # ms

	table = bench.table
	(_, ms), = results['desired_document_to_xml']
	table.add('P3 32 KB desired document to XML, ms', '%.2f' % ms, '%.0f' % (RUN_PERIOD * 1000),
	          '%+.2f ms' % (ms - RUN_PERIOD * 1000), '<= +2 ms', ms <= RUN_PERIOD * 1000 + 2)

	for name, figure, unit in (('reported_publication', 'P7 reported publication, 1-32 KB', 'KB'),
	                           ('depot_requests', 'P7 depot requests, 100-1,000', 'request')):
		points = results[name]
		table.add(figure + ', us per ' + unit, '%.2f' % (slope(points) * 1000), 'linear fit',
		          'bend %.2f' % bend(points), 'linear (bend <= %.1f)' % MAX_BEND,
		          bend(points) <= MAX_BEND)


def main():
	parser = argparse.ArgumentParser()
	parser.add_argument('--build', required=True)
	parser.add_argument('--quick', action='store_true', help='fewer windows')
	args = parser.parse_args()

	bench = Bench(args)
	with bench.run:
		print('setting up the cloud, the agent and its deployment', flush=True)
		bench.start()
		print('idle cost and memory', flush=True)
		bench.idle()
		print('desired patches', flush=True)
		bench.desired()
		print('bursts of direct-method calls and restarts', flush=True)
		durations = bench.burst()
		bench.start_up(durations)
		print('the patch of one small change', flush=True)
		bench.patch_bytes()
		print('log upload', flush=True)
		Upload_bench(bench).measure(max(3, bench.windows // 2), bench.table)
		print('certforge and the command-line tools', flush=True)
		Certforge_bench(bench).measure(bench.windows)
		print('in-process figures', flush=True)
		in_process(bench, args.quick)
	print()
	bench.table.print()


if __name__ == '__main__':
	main()
