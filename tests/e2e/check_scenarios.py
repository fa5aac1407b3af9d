"""
cloudlink --check against the simulated cloud: a set-up that works, and a
table of broken ones, each failing its own checks and no others.
"""

import os
import shutil
import socket
import subprocess
import time

from device_run import CHECK_LINE
from scenarios import self_signed

LINE = CHECK_LINE

# the checks, in the order of their lines
CHECKS = ['settings', 'identity', 'trusted CA certificates', 'device key', 'device certificate',
          'key belongs to certificate', 'chain order', 'certificate validity',
          'certificate common name'] + [
          '%s %s' % (service, check) for service in ('DPS', 'IoT Hub')
          for check in ('name', 'TCP', 'TLS', 'accepts the device certificate')]


def run_check(run):
	"""Exit code, {check: (outcome, detail)} and the output of one cloudlink --check."""
	code, lines, output = run.self_check()
	return code, {check: (outcome, detail) for check, outcome, detail in lines}, output


def self_check(run):
	"""A table of broken set-ups, each giving its own failing lines."""
	run.make_pki()
	run.start_cloud()
	run.write_roms()

	azure = os.path.join(os.environ['SANDBOX_ETC'], 'azure')
	files = {name: os.path.join(azure, name)
	         for name in ('root_ca_certificates', 'certificate', 'private_key')}
	saved = os.path.join(run.dir, 'check-saved')
	shutil.copytree(azure, saved)
	identity_rom = os.path.join(run.rom, 'identity')
	with open(identity_rom, 'rb') as f:
		identity = f.read()

	other_key, other_certificate = self_signed(run, 'check-other', '/CN=talvessa-device-1')
	pki = run.pki

	def replace(name, source):
		shutil.copyfile(source, files[name])

	def chain_with_root():
		end = '-----END CERTIFICATE-----\n'
		with open(os.path.join(saved, 'certificate')) as f:
			device = f.read().split(end)[0] + end
		with open(os.path.join(pki, 'root.pem')) as f:
			root = f.read()
		with open(files['certificate'], 'w') as f:
			f.write(device + root)

	silent = {}

	def silent_dps():
		"""DPS's broker down, and on its address a server that never answers"""
		run.ctl('stop_broker', service='dps')
		listener = socket.socket()
		listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
		listener.bind((socket.gethostbyname(os.environ['SANDBOX_DPS_HOST']), 8883))
		listener.listen()
		silent['listener'] = listener

	def restore():
		for name, path in files.items():
			shutil.copyfile(os.path.join(saved, name), path)
		run.write_roms()
		with open(identity_rom, 'wb') as f:
			f.write(identity)

	# what each set-up breaks, and the checks that must fail; every other passes or,
	# where it needs a failed one, is not checked
	cases = [
		('works', lambda: None, [], None),
		('agent_config without iot_dps_id_scope',
		 lambda: open(os.path.join(run.rom, 'agent_config'), 'w').write(
			'<config arch="arm_v8a" iot_hub_hostname="%s"/>' % run.hub),
		 ['settings'], 'lacks iot_dps_id_scope'),
		('no identity ROM', lambda: os.unlink(identity_rom), ['identity'], 'has no content'),
		('identity of another device',
		 lambda: open(identity_rom, 'wb').write(b'another-device\0'),
		 ['certificate common name'], "'talvessa-device-1' is not the identity"),
		('no trusted CA certificates', lambda: os.unlink(files['root_ca_certificates']),
		 ['trusted CA certificates', 'DPS TLS', 'IoT Hub TLS'], 'is missing'),
		('another CA trusted', lambda: replace('root_ca_certificates',
		                                       other_certificate),
		 ['DPS TLS', 'IoT Hub TLS'], 'the server certificate does not verify'),
		('no private key', lambda: os.unlink(files['private_key']),
		 ['device key', 'DPS accepts the device certificate',
		  'IoT Hub accepts the device certificate'], "'/etc/azure/private_key' is missing"),
		('key of another device', lambda: replace('private_key', other_key),
		 ['key belongs to certificate', 'DPS accepts the device certificate',
		  'IoT Hub accepts the device certificate'], "the private key is not the certificate's"),
		('root CA in place of the intermediate', chain_with_root,
		 ['chain order', 'DPS accepts the device certificate',
		  'IoT Hub accepts the device certificate'], 'is not signed by certificate 2'),
		('device certificate of no enrolled CA',
		 lambda: (replace('private_key', other_key),
		          replace('certificate', other_certificate)),
		 ['DPS accepts the device certificate', 'IoT Hub accepts the device certificate'],
		 'unknown ca'),
		('hub name that does not resolve',
		 lambda: run.write_roms({'iot_hub_hostname': 'hub.invalid'}),
		 ['IoT Hub name'], "'hub.invalid' does not resolve"),
		('DPS broker down', lambda: run.ctl('stop_broker', service='dps'),
		 ['DPS TCP'], 'Connection refused'),
		('DPS that accepts and never answers', silent_dps,
		 ['DPS TLS'], 'no TLS handshake within 5000 ms'),
	]

	for what, breaks, failing, text in cases:
		breaks()
		try:
			code, lines, output = run_check(run)
		finally:
			restore()
		where = "case '%s':\n%s" % (what, output)
		assert list(lines) == CHECKS, where
		assert code == (1 if failing else 0), where
		failed = [check for check, (outcome, _) in lines.items() if outcome == 'FAILED']
		assert failed == failing, where
		if text:
			assert text in lines[failing[0]][1], where
		if what == 'works':
			with open(os.path.join(run.dir, 'cloudlink-check.log'), 'w') as f:
				f.write(output)
		if 'listener' in silent:
			silent.pop('listener').close()
		if what.startswith('DPS '):
			run.ctl('start_broker', service='dps')
		print('passed: %s' % what)

	# a certificate that has ended: certforge's lifetime setting, then the servers' verdict
	forge = os.path.join(run.dir, 'check-certforge')
	os.makedirs(os.path.join(forge, 'rom'))
	with open(os.path.join(pki, 'certforge', 'rom', 'config')) as f:
		config = f.read().replace('/>', ' certificate_lifetime_seconds="1"/>')
	with open(os.path.join(forge, 'rom', 'config'), 'w') as f:
		f.write(config)
	shutil.copyfile(os.path.join(pki, 'certforge', 'rom', 'identity'),
	                os.path.join(forge, 'rom', 'identity'))
	made = subprocess.run([run.certforge, '--rom-dir', os.path.join(forge, 'rom'),
	                       '--report-dir', os.path.join(forge, 'report')],
	                      capture_output=True, text=True, timeout=120)
	assert made.returncode == 0, made.stdout + made.stderr
	replace('certificate', os.path.join(pki, 'device_chain.pem'))
	replace('private_key', os.path.join(pki, 'device.key'))
	time.sleep(2)
	code, lines, output = run_check(run)
	assert code == 1, output
	failed = [check for check, (outcome, _) in lines.items() if outcome == 'FAILED']
	assert failed == ['certificate validity', 'DPS accepts the device certificate',
	                  'IoT Hub accepts the device certificate'], output
	assert 'the device certificate has ended' in lines['certificate validity'][1], output
	for service in ('DPS', 'IoT Hub'):
		detail = lines['%s accepts the device certificate' % service][1]
		assert 'certificate expired' in detail and 'the device certificate has ended' in detail, \
			output
	print('passed: certificate that has ended')


def check_at_start(run):
	"""check="yes" in "agent_config": the same lines at start-up, then the normal run."""
	run.make_pki()
	run.start_cloud()
	run.write_roms({'check': 'yes'})
	run.start_agent()
	run.wait_log('entering loop state')

	lines = run.log_lines()
	checked = [line for line in lines if LINE.search(line)]
	assert [LINE.search(line).group(1) for line in checked] == CHECKS, lines
	assert all(LINE.search(line).group(2) == 'ok' for line in checked), lines
	assert run.log_index('check: all passed') < run.log_index("IoT Hub is '"), lines
	assert run.log_index('device certificate ends on') is not None, lines


ALL = {'self_check': self_check, 'check_at_start': check_at_start}
