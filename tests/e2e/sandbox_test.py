#!/usr/bin/python3
"""
The device sandbox and the pty bridge, driven from outside:

  sandbox_test.py CASE --work DIR --bridge TPM_PTY_BRIDGE
"""

import argparse
import fcntl
import os
import pty
import shutil
import signal
import subprocess
import sys
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SANDBOX = os.path.join(os.path.dirname(os.path.dirname(HERE)), 'scripts', 'sandbox')

# runs inside: every line that does not hold prints what is wrong
INSIDE_CHECKS = r'''
set -u
fail() { echo "inside: $*"; exit 1; }
up=$(ip -o link show up | awk -F': ' '{print $2}')
[ "$up" = lo ] || fail "interfaces up: $up"
for host in "$SANDBOX_DPS_HOST=127.0.0.2" "$SANDBOX_HUB_HOST=127.0.0.1" \
            "$SANDBOX_BLOB_HOST=127.0.0.3"; do
	[ "$(getent hosts "${host%=*}" | awk '{print $1}')" = "${host#*=}" ] \
		|| fail "${host%=*} does not resolve to ${host#*=}"
done
# looked up while missing, then written: the overlay alone would keep it missing
[ ! -e /etc/log/written-after-start ] || fail "etc/log/written-after-start exists before"
echo later > "$SANDBOX_ETC/log/written-after-start"
[ "$(cat /etc/log/written-after-start)" = later ] || fail "etc/log is not live"
[ -e /etc/passwd ] || fail "the host's /etc is not under the layer"
echo x > /dev/null || fail "/dev/null"
under=$(findmnt -rn -o TARGET | grep "^$SANDBOX_DIR/") \
	&& fail "mounted in the state directory: $under"
TPM2TOOLS_TCTI=device:/dev/tpm0 tpm2_getrandom --hex 8 >/dev/null \
	|| fail "/dev/tpm0 does not answer"
exit 7
'''


def swtpm_pids(state_dir):
	pids = []
	for pid in filter(str.isdigit, os.listdir('/proc')):
		try:
			cmdline = open('/proc/%s/cmdline' % pid, 'rb').read().split(b'\0')
		except OSError:
			continue
		if cmdline[0].endswith(b'swtpm') and ('dir=' + state_dir).encode() in cmdline:
			pids.append(int(pid))
	return pids


def sandbox(arguments, timeout=60):
	"""Run the sandbox to its end; one that overruns is stopped like Ctrl-C would."""
	run = subprocess.Popen([SANDBOX, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
	                       text=True)
	try:
		stdout, stderr = run.communicate(timeout=timeout)
	except subprocess.TimeoutExpired:
		run.send_signal(signal.SIGTERM)
		stdout, stderr = run.communicate(timeout=30)
		raise AssertionError('sandbox still running after %d s, stopped: %s %s'
		                     % (timeout, stdout, stderr))
	return subprocess.CompletedProcess(run.args, run.returncode, stdout, stderr)


def layers(work, bridge):
	"""Inside: loopback only, host names, live etc/log, /dev/tpm0; outside: nothing changed."""
	host_before = {p: os.path.lexists(p) for p in ('/dev/tpm0', '/etc/azure', '/etc/log')}
	hosts_before = open('/etc/hosts').read()
	result = sandbox(['--dir', work, '--tpm', '--bridge', bridge, '--', 'bash', '-c',
	                  INSIDE_CHECKS])
	assert result.returncode == 7, (result.returncode, result.stdout, result.stderr)
	assert {p: os.path.lexists(p) for p in host_before} == host_before
	assert open('/etc/hosts').read() == hosts_before
	assert open(os.path.join(work, 'etc', 'log', 'written-after-start')).read() == 'later\n'
	assert swtpm_pids(os.path.join(work, 'tpm')) == []


def startup_flags(work, bridge):
	"""With the flags emptied the TPM wants TPM2_Startup before it answers."""
	script = ('export TPM2TOOLS_TCTI=device:/dev/tpm0; '
	          'tpm2_getrandom 8 >/dev/null 2>&1 && exit 3; '
	          'tpm2_startup -c && tpm2_getrandom --hex 8')
	result = sandbox(['--dir', work, '--tpm', '--tpm-flags', 'not-need-init', '--bridge', bridge,
	                  '--', 'bash', '-c', script])
	assert result.returncode == 0, (result.returncode, result.stdout, result.stderr)
	assert len(result.stdout.strip()) == 16, result.stdout


def started(work, bridge, **terminal):
	"""
	A sandbox running a command that waits and takes a second to stop, once
	the command and swtpm are up
	"""
	marker = os.path.join(work, 'started')
	os.makedirs(work, exist_ok=True)
	command = ("trap 'sleep 1; touch %s/stopped; exit 0' TERM; touch %s; sleep 300 & wait"
	           % (work, marker))
	run = subprocess.Popen([SANDBOX, '--dir', work, '--tpm', '--bridge', bridge, '--',
	                        'bash', '-c', command], **terminal)
	deadline = time.monotonic() + 30
	while not (os.path.exists(marker) and swtpm_pids(os.path.join(work, 'tpm'))):
		assert time.monotonic() < deadline and run.poll() is None, 'sandbox did not start'
		time.sleep(0.05)
	return run


def stops_on_sigterm(work, bridge):
	"""SIGTERM to the sandbox stops the command and swtpm and gives 143."""
	run = started(work, bridge)
	run.send_signal(signal.SIGTERM)
	assert run.wait(timeout=30) == 143, run.returncode
	assert os.path.exists(os.path.join(work, 'stopped')), 'the command was not let stop'
	assert swtpm_pids(os.path.join(work, 'tpm')) == []


def stops_on_ctrl_c(work, bridge):
	"""Ctrl-C on the sandbox's terminal stops the command and swtpm and gives 130."""
	master, slave = pty.openpty()
	run = started(work, bridge, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
	              preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
	os.close(slave)
	try:
		os.write(master, b'\x03')
		try:
			code = run.wait(timeout=30)
		except subprocess.TimeoutExpired:
			run.send_signal(signal.SIGTERM)
			run.wait(timeout=30)
			raise AssertionError('the sandbox went on running after Ctrl-C')
	finally:
		os.close(master)
	assert code == 130, code
	assert os.path.exists(os.path.join(work, 'stopped')), 'the command was not let stop'
	assert swtpm_pids(os.path.join(work, 'tpm')) == []


def refuses_missing_command(work, bridge):
	result = sandbox(['--dir', work])
	assert result.returncode != 0 and 'no command given' in result.stderr, result


CASES = {f.__name__: f for f in (layers, startup_flags, stops_on_sigterm, stops_on_ctrl_c,
                                 refuses_missing_command)}


def main():
	parser = argparse.ArgumentParser()
	parser.add_argument('case', choices=sorted(CASES))
	parser.add_argument('--work', required=True)
	parser.add_argument('--bridge', required=True)
	args = parser.parse_args()
	shutil.rmtree(args.work, ignore_errors=True)
	CASES[args.case](os.path.abspath(args.work), args.bridge)
	print('passed: %s' % args.case)


if __name__ == '__main__':
	main()
