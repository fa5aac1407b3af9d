"""End-to-end scenarios of the direct methods and the log upload, each a function of a run."""

import hashlib
import os
import re
import time
import urllib.parse

from device_run import BLOB_ADDRESS

# "upload_log_files" is answered once the upload has started, with the number of files
LOG_UPLOAD_ENDED = "upload of directory '/etc/log' ended with status "


def log_dir():
	"""The sandbox's side of the device's "/etc/log"."""
	return os.path.join(os.environ['SANDBOX_ETC'], 'log')


def write_logs(files):
	for name, content in files.items():
		with open(os.path.join(log_dir(), name), 'wb') as f:
			f.write(content)


def upload_logs(run):
	"""Call "upload_log_files", which answers 202 at once; the status its upload ended with."""
	def ended():
		return re.findall(re.escape(LOG_UPLOAD_ENDED) + r'(\d+)', '\n'.join(run.log_lines()))
	before = len(ended())
	answer = run.ctl('invoke', method='upload_log_files', payload={}, timeout=20)
	assert answer.get('status') == 202 and 'files' in answer.get('payload', {}), answer
	return int(run.wait_for(lambda: ended()[before:], 150, 'the end of the upload')[0])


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

	answer = run.ctl('invoke', method='upload_log_files', payload={}, timeout=20)
	assert (answer['status'], answer['payload']) == (202, {'files': 2}), answer
	run.wait_log(LOG_UPLOAD_ENDED + '204')

	requests = run.events('upload_request')
	blocks = run.events('put_block')
	lists = run.events('put_block_list')
	notifications = run.events('upload_notification')
	assert [r['status'] for r in requests] == [200, 200], requests
	assert [b['status'] for b in blocks] == [201, 201], blocks
	assert [b['status'] for b in lists] == [201, 201], lists
	assert [n['status'] for n in notifications] == [204, 204], notifications

	# each blob holds its file's bytes, named after the file and the time
	stored = {}
	for request, block_list in zip(requests, lists):
		blob = request['answer']['blobName']
		name = blob.split('/', 1)[1].rsplit('_', 1)[0]
		path = os.path.join(run.cloud_dir, 'blobs', request['answer']['containerName'], blob)
		with open(path, 'rb') as f:
			stored[name] = f.read()
		assert block_list['sha256'] == hashlib.sha256(files[name]).hexdigest(), block_list
		assert urllib.parse.unquote(block_list['path']) == '/%s/%s' % (
			request['answer']['containerName'], blob), block_list
	assert stored == files, sorted(stored)

	# each notification carries the correlation ID of its own upload request
	for request, notification in zip(requests, notifications):
		assert notification['notification'] == {
			'correlationId': request['answer']['correlationId'], 'isSuccess': True,
			'statusCode': 201, 'statusDescription': 'File uploaded successfully'}, notification

	# no SAS token reached the log
	log = '\n'.join(run.log_lines())
	for request in requests:
		assert request['answer']['sasToken'] not in log
	assert run.log_index("uploading every file in directory '/etc/log'") is not None


def upload_refused(run):
	"""An upload request refused with 403 stops the directory: no blob, no notification."""
	write_logs({'a': b'first', 'b': b'second'})
	in_loop(run)
	run.ctl('fail_next', what='upload_request', status=403)

	answer = run.ctl('invoke', method='upload_log_files', payload={}, timeout=20)

	assert (answer['status'], answer['payload']) == (202, {'files': 2}), answer
	run.wait_log(LOG_UPLOAD_ENDED + '403')
	assert [r['status'] for r in run.events('upload_request')] == [403]
	assert run.events('put_block') == [] and run.events('upload_notification') == []
	assert run.log_index('curl failed:HTTP response code said error') is not None


def upload_block_fails_once(run):
	"""A block refused once is sent again on its own, and the blob arrives whole."""
	content = os.urandom(9 << 20)
	write_logs({'messages': content})
	in_loop(run)
	run.ctl('fail_next', what='put_block', status=500)

	answer = run.ctl('invoke', method='upload_log_files', payload={}, timeout=20)
	assert (answer['status'], answer['payload']) == (202, {'files': 1}), answer
	run.wait_log(LOG_UPLOAD_ENDED + '204')

	blocks = run.events('put_block')
	assert [b['status'] for b in blocks] == [500, 201, 201, 201], blocks
	assert blocks[0]['block'] == blocks[1]['block'], blocks
	assert run.events('put_block_list')[0]['sha256'] == hashlib.sha256(content).hexdigest()
	assert run.events('upload_notification')[0]['notification']['isSuccess'] is True
	assert run.log_index("block 0 of file '/etc/log/messages' failed, sending it again")


def upload_stalled(run):
	"""A peer that stops answering ends the upload after a minute; the agent answers meanwhile."""
	write_logs({'a': b'first'})
	in_loop(run)
	run.ctl('stall_next', what='upload_request')

	started = time.monotonic()
	answer = run.ctl('invoke', method='upload_log_files', payload={}, timeout=20)
	assert (answer['status'], answer['payload']) == (202, {'files': 1}), answer

	run.wait_event('http_stalled', timeout=20)
	echo = run.ctl('invoke', method='test_echo', payload={'message': 'still here'}, timeout=20)
	assert (echo['status'], echo['payload']) == (200, {'message': 'still here'}), echo

	run.wait_log(LOG_UPLOAD_ENDED + '500', timeout=150)
	waited = time.monotonic() - started
	assert 55 < waited < 120, waited
	assert run.wait_event('http_stall_ended', timeout=10)['request'] == 'upload_request'
	assert run.log_index('transfer ended: no progress for 60 s') is not None
	assert run.events('put_block') == [] and run.events('upload_notification') == []


# the uplink towards the blob host: 20 MiB take about 30 s
SLOW_LINK = ('--up-rate', '700000', '--delay', '50')


def upload_over_slow_link(run):
	"""
	A 20 MiB upload over a slow link to the blob host silences nothing: calls are
	answered within a second, a state change reaches the twin within two, and a
	second upload is refused at once while the first goes on to its end.
	"""
	content = os.urandom(20 << 20)
	write_logs({'messages': content})
	relay = run.start_relay('blob_relay', BLOB_ADDRESS + ':443', '127.0.0.1:443', *SLOW_LINK)
	run.start('--blob-relayed')
	run.wait_log('entering loop state')

	answer = run.ctl('invoke', method='upload_log_files', payload={}, timeout=20)
	assert (answer['status'], answer['payload']) == (202, {'files': 1}), answer
	run.wait_event('put_block', timeout=30)

	second = run.ctl('invoke', method='upload_log_files', payload={}, timeout=5)
	assert (second['status'], second['payload']) == (
		409, {'message': 'an upload of log files is running'}), second

	echoes, state_changes = [], 0
	while not run.events('upload_notification'):
		started = time.monotonic()
		echo = run.ctl('invoke', method='test_echo', payload={'message': len(echoes)},
		               timeout=5)
		echoes.append(time.monotonic() - started)
		assert echo.get('status') == 200, echo

		if len(echoes) % 10 == 5:
			version = '<version value="2.%d"/>' % state_changes
			changed = time.monotonic()
			run.set_rom('version', version)
			value = '2.%d' % state_changes
			run.wait_for(lambda: run.ctl('twin')['twin']['reported'].get(
				'version', [{}])[0].get('value') == value, 2, "version '%s' in the twin" % value)
			state_changes += 1
			assert time.monotonic() - changed < 2
		time.sleep(0.5)

	assert max(echoes) < 1, echoes
	assert state_changes >= 2, (state_changes, echoes)
	run.wait_log(LOG_UPLOAD_ENDED + '204', timeout=30)

	# the blob came over the relay, block by block, and arrived whole
	assert relay.ctl('stats')['up']['bytes'] > len(content)
	assert [b['status'] for b in run.events('put_block')] == [201] * 5
	block_list = run.events('put_block_list')[0]
	assert block_list['sha256'] == hashlib.sha256(content).hexdigest(), block_list
	assert run.events('upload_notification')[0]['notification']['isSuccess'] is True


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
	'upload_block_fails_once': upload_block_fails_once,
	'upload_over_slow_link':   upload_over_slow_link,
	'reboot':           reboot,
}
