#!/usr/bin/python3
"""
A short fleet run: ten agents against one simulated cloud (tools/cloudsim/fleet)

  fleet_test.py --work DIR --cloudlink BINARY --certforge BINARY --bridge TPM_PTY_BRIDGE

The run itself fails when a device does not get the patch, the cloud sees a
fault or a step does not finish. Ten agents that reconnect at random within
the jitter of 5 s put more than a third of them into one second in nine runs
of ten, so this run holds them to at most eight in one second, which happens
by chance in about one run of ten thousand and catches a fleet that
reconnects in lock step. DPS admits four requests a second, so the ten
registrations are throttled; on top of the run's goals this test checks that
each throttled device asked again no sooner than the retry-after and within
its jitter, and that the retries did not come back together.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, 'tools', 'cloudsim'))

from sim.service import THROTTLE_RETRY_AFTER

AGENTS, DPS_RATE, MAX_SHARE = 10, 4, 0.8

# the agent's jitter on top of a retry-after, and what the cloud's clock may add
JITTER, SLACK = 5, 0.5


def retries_after_throttling(events):
	"""For each 429 answer, the time until its device's next DPS request."""
	waited, throttled = [], {}
	for e in events:
		if e['kind'] == 'dps_response' and e['status'] == 429:
			throttled[e['device']] = e['time']
		elif e['kind'] in ('dps_register', 'dps_query') and e['device'] in throttled:
			waited.append(e['time'] - throttled.pop(e['device']))
	assert not throttled, 'throttled devices that never asked again: %s' % sorted(throttled)
	return waited


def main():
	parser = argparse.ArgumentParser()
	parser.add_argument('--work', required=True)
	parser.add_argument('--cloudlink', required=True)
	parser.add_argument('--certforge', required=True)
	parser.add_argument('--bridge', required=True)
	args = parser.parse_args()

	shutil.rmtree(args.work, ignore_errors=True)
	run = subprocess.run([os.path.join(REPO, 'scripts', 'sandbox'), '--dir', args.work, '--tpm',
	                      '--bridge', args.bridge, '--', sys.executable,
	                      os.path.join(REPO, 'tools', 'cloudsim', 'fleet'),
	                      '--cloudlink', args.cloudlink, '--certforge', args.certforge,
	                      '--agents', str(AGENTS), '--dps-rate', str(DPS_RATE),
	                      '--max-share', str(MAX_SHARE)])
	if run.returncode != 0:
		sys.exit('FAILED: the fleet run ended with %d (everything is kept in %s)'
		         % (run.returncode, args.work))

	with open(os.path.join(args.work, 'fleet.json')) as f:
		figures = json.load(f)
	with open(os.path.join(args.work, 'cloud', 'events.jsonl')) as f:
		events = [json.loads(line) for line in f]

	waited = retries_after_throttling(events)
	assert figures['throttled'] == len(waited) > 0, (figures, waited)
	outside = [w for w in waited if not THROTTLE_RETRY_AFTER - SLACK < w
	         < THROTTLE_RETRY_AFTER + JITTER + SLACK]
	assert not outside, 'retries outside the retry-after and its jitter: %s' % outside
	if len(waited) >= 5:
		assert max(waited) - min(waited) > 0.5, 'throttled devices asked again together: %s' \
			% waited
	print('passed: fleet of %d, %d throttled requests asked again after %.1f to %.1f s'
	      % (AGENTS, len(waited), min(waited), max(waited)))


if __name__ == '__main__':
	main()
