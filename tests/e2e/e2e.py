#!/usr/bin/python3
"""
End-to-end scenarios: the real cloudlink against the simulated cloud, each run
in its own device sandbox with its own swtpm, PKI and broker.

  e2e.py SCENARIO --work DIR [--cloudlink BINARY] --certforge BINARY
         --bridge TPM_PTY_BRIDGE

DIR is emptied first and keeps everything afterwards: cloudlink.log,
cloud/events.jsonl, the broker logs, rom/ and report/, and pki/ with the
device identity that certforge made.

A run fails when the cloud's event log holds an "error" or "unexpected" event
(see device_run.TROUBLE) that its scenario did not ask for (Device_run.ask_for).
"""

import argparse
import os
import shutil
import sys
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, 'tools', 'cloudsim'))

from device_run import Device_run
import check_scenarios
import cloud_scenarios
import fault_scenarios
import management_scenarios
import reporting_scenarios
import scenarios
import sdk_scenarios
import upload_scenarios

# the scenarios that run the agent, and those of the cloud against a scripted device
AGENT_SCENARIOS = dict(scenarios.ALL, **reporting_scenarios.ALL, **management_scenarios.ALL,
                       **upload_scenarios.ALL, **fault_scenarios.ALL, **check_scenarios.ALL)
SCENARIOS = dict(AGENT_SCENARIOS, **cloud_scenarios.ALL, **sdk_scenarios.ALL)


def main():
	parser = argparse.ArgumentParser()
	parser.add_argument('scenario', choices=sorted(SCENARIOS))
	parser.add_argument('--work', required=True)
	parser.add_argument('--cloudlink', help='needed by the scenarios that run the agent')
	parser.add_argument('--certforge', required=True, help='makes the device identity')
	parser.add_argument('--bridge')
	parser.add_argument('--inside', action='store_true')
	args = parser.parse_args()

	if not args.inside:
		if args.scenario in AGENT_SCENARIOS and not os.access(args.cloudlink or '', os.X_OK):
			sys.exit("e2e: cloudlink binary '%s' not found: build the target cloudlink"
			         % args.cloudlink)
		if not os.access(args.certforge, os.X_OK):
			sys.exit("e2e: certforge binary '%s' not found: build the target certforge"
			         % args.certforge)
		shutil.rmtree(args.work, ignore_errors=True)
		command = [os.path.join(REPO, 'scripts', 'sandbox'), '--dir', args.work, '--tpm']
		if args.bridge:
			command += ['--bridge', args.bridge]
		command += ['--', sys.executable, os.path.abspath(__file__), args.scenario, '--inside',
		            '--work', args.work, '--certforge', os.path.abspath(args.certforge)]
		if args.cloudlink:
			command += ['--cloudlink', os.path.abspath(args.cloudlink)]
		# the sandbox takes this process over, so a stop signal reaches it
		os.execv(command[0], command)

	run = Device_run(args.cloudlink, args.certforge)
	try:
		with run:
			SCENARIOS[args.scenario](run)
		run.check_events()
	except Exception:
		traceback.print_exc()
		print(run.summary())
		print("FAILED: %s (everything is kept in %s)" % (args.scenario, args.work))
		sys.exit(1)
	print("passed: %s" % args.scenario)


if __name__ == '__main__':
	main()
