"""
The simulated cloud against the official Azure IoT device SDK for Node
(tests/sdk/contract.js): where the two disagree, the simulated cloud is wrong.
"""

import os
import subprocess

from device_run import ID_SCOPE

SDK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'sdk')


def sdk_contract(run):
	"""Provisioning, session, twin, method, telemetry, blob upload and IoT Hub's refusals."""
	if not os.path.isdir(os.path.join(SDK, 'node_modules')):
		raise RuntimeError('the SDK is not installed in %s: run ./run setup' % SDK)
	run.make_pki()
	run.start_cloud()
	env = dict(os.environ, SDK_DPS_HOST=os.environ['SANDBOX_DPS_HOST'], SDK_ID_SCOPE=ID_SCOPE,
	           SDK_REGISTRATION_ID=run.identity,
	           SDK_CERTIFICATE=os.path.join(run.pki, 'device_chain.pem'),
	           SDK_KEY=os.path.join(run.pki, 'device.key'),
	           SDK_CA=os.path.join(run.pki, 'root.pem'),
	           NODE_EXTRA_CA_CERTS=os.path.join(run.pki, 'root.pem'),
	           SDK_CONTROL=os.path.join(run.cloud_dir, 'ctl.sock'), SDK_EVENTS=run.event_log)
	with open(os.path.join(run.dir, 'sdk.log'), 'w') as log:
		ended = subprocess.run(['node', os.path.join(SDK, 'contract.js')], env=env, cwd=SDK,
		                       stdout=log, stderr=subprocess.STDOUT, timeout=240)
	out = open(os.path.join(run.dir, 'sdk.log')).read()
	print(out)
	assert ended.returncode == 0, 'the SDK run ended with %d' % ended.returncode

	# what the cloud kept of it
	assert any(e['payload'] == {'sdk': 'telemetry'} for e in run.events('telemetry'))
	blob = [e for e in run.events('blob_put') if e['status'] == 201]
	assert blob and blob[0]['peer'] is None, blob
	upload = run.events('upload_notification', status=204)
	assert upload and upload[0]['notification']['isSuccess'] is True, upload

	# the two messages over IoT Hub's limits, and nothing else, ended their connection
	closed = [e['reason'] for e in run.events('unexpected', what='packet refused')]
	assert closed and all('more than' in reason for reason in closed), closed
	run.ask_for('unexpected', what='packet refused')


ALL = {
	'sdk_contract': sdk_contract,
}
