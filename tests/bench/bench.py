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


class Peer:
	"""bench_peer as a device client of the hub, until stopped."""

	def __init__(self, binary, mode, run):
		etc = os.path.join(os.environ['SANDBOX_ETC'], 'azure')
		self.process = subprocess.Popen(
			[binary, mode, run.hub, os.path.join(etc, 'root_ca_certificates'),
			 os.path.join(etc, 'certificate'), os.path.join(etc, 'private_key')],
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
		run.start_cloud('--dps-rounds', '1', '--retry-after', str(RETRY_AFTER),
		                '--desired', desired)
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
		bare = Peer(self.peer, 'idle', run)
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

		# a first round settles what the agent allocates once, the second must add nothing
		self.changes_and_calls(1000, 100)
		before = anonymous_kb(agent)
		self.changes_and_calls(10000, 1000)
		growth = anonymous_kb(agent) - before
		self.table.add('P2 growth after 10,000 reported changes, 1,000 calls, KB',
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
	print()
	bench.table.print()


if __name__ == '__main__':
	main()
