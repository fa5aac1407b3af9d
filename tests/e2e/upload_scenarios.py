"""End-to-end scenarios of the direct methods and the log upload, each a function of a run."""

import hashlib
import os
import time
import urllib.parse


def log_dir():
	"""The sandbox's side of the device's "/etc/log"."""
	return os.path.join(os.environ['SANDBOX_ETC'], 'log')


def write_logs(files):
	for name, content in files.items():
		with open(os.path.join(log_dir(), name), 'wb') as f:
			f.write(content)


def in_loop(run):
	run.start()
	run.wait_log('entering loop state')


def upload_log_files(run):
	"""Two log files become two blobs byte for byte, each with its notification."""
	files = {'messages': b'boot\n' + bytes(range(256)) * 40 + b'\0end',
	         'kernel log #2': os.urandom(300000)}
	write_logs(files)
	os.mkdir(os.path.join(log_dir(), 'old'))
	in_loop(run)

	answer = run.ctl('invoke', method='upload_log_files', payload={}, timeout=60)

	requests = run.events('upload_request')
	puts = run.events('blob_put')
	notifications = run.events('upload_notification')
	assert [r['status'] for r in requests] == [200, 200], requests
	assert [p['status'] for p in puts] == [201, 201], puts
	assert [n['status'] for n in notifications] == [204, 204], notifications

	# each blob holds its file's bytes, named after the file and the time
	stored = {}
	for request, put in zip(requests, puts):
		blob = request['answer']['blobName']
		name = blob.split('/', 1)[1].rsplit('_', 1)[0]
		path = os.path.join(run.cloud_dir, 'blobs', request['answer']['containerName'], blob)
		with open(path, 'rb') as f:
			stored[name] = f.read()
		assert put['sha256'] == hashlib.sha256(files[name]).hexdigest(), put
		assert urllib.parse.unquote(put['path']) == '/%s/%s' % (
			request['answer']['containerName'], blob), put
	assert stored == files, sorted(stored)

	# each notification carries the correlation ID of its own upload request
	for request, notification in zip(requests, notifications):
		assert notification['notification'] == {
			'correlationId': request['answer']['correlationId'], 'isSuccess': True,
			'statusCode': 201, 'statusDescription': 'File uploaded successfully'}, notification

	# the answer is the last notification's status, and no SAS token reached the log
	assert (answer['status'], answer['payload']) == (204, {}), answer
	log = '\n'.join(run.log_lines())
	for request in requests:
		assert request['answer']['sasToken'] not in log
	assert run.log_index("uploading every file in directory '/etc/log'") is not None


def upload_refused(run):
	"""An upload request refused with 403 stops the directory: no blob, no notification."""
	write_logs({'a': b'first', 'b': b'second'})
	in_loop(run)
	run.ctl('fail_next', what='upload_request', status=403)

	answer = run.ctl('invoke', method='upload_log_files', payload={}, timeout=60)

	assert (answer['status'], answer['payload']) == (403, {}), answer
	assert [r['status'] for r in run.events('upload_request')] == [403]
	assert run.events('blob_put') == [] and run.events('upload_notification') == []
	assert run.log_index('curl failed:HTTP response code said error') is not None


def upload_stalled(run):
	"""A peer that stops answering ends in the time-out; then the agent serves MQTT again."""
	write_logs({'a': b'first'})
	in_loop(run)
	run.ctl('stall_next', what='upload_request')

	started = time.monotonic()
	answer = run.ctl('invoke', method='upload_log_files', payload={}, timeout=150)
	waited = time.monotonic() - started

	assert (answer['status'], answer['payload']) == (500, {}), answer
	assert 55 < waited < 120, waited
	assert run.wait_event('http_stall_ended', timeout=10)['request'] == 'upload_request'
	assert run.log_index('curl failed:Timeout was reached') is not None, run.log_lines()[-5:]
	assert run.events('blob_put') == [] and run.events('upload_notification') == []

	echo = run.ctl('invoke', method='test_echo', payload={'message': 'still here'}, timeout=20)
	assert (echo['status'], echo['payload']) == (200, {'message': 'still here'}), echo


def reboot(run):
	""""reboot" is answered at once; the "system" report follows two seconds later."""
	in_loop(run)
	report = os.path.join(run.report, 'system')

	answer = run.ctl('invoke', method='reboot', payload={}, timeout=20)
	answered = time.time()
	assert (answer['status'], answer['payload']) == (200, {}), answer
	assert not os.path.exists(report), 'reported before the delay'

	run.wait_for(lambda: os.path.exists(report), 10, 'the "system" report')
	assert os.stat(report).st_mtime - answered > 1.5
	with open(report) as f:
		assert f.read().rstrip('\0') == '<system state="reset"/>\n'
	assert not os.path.exists(os.path.join(run.report, 'format_disk'))
	assert run.log_index('rebooting system') is not None


ALL = {
	'upload_log_files': upload_log_files,
	'upload_refused':   upload_refused,
	'upload_stalled':   upload_stalled,
	'reboot':           reboot,
}
