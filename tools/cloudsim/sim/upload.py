"""
IoT Hub file-upload API and blob storage on HTTPS 443: the API knows the device
by its client certificate, blob storage authorises by the SAS token alone, as
Azure Storage does.
"""

import hashlib
import http.server
import json
import os
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
import uuid
from xml.etree import ElementTree

from .failures import SPOILT, STALL
from .served import Served
from .tls import common_name, server_context

PORT = 443
# the API versions of the file-upload API that the devices here use (ours, the Node SDK's)
API_VERSIONS = ('2020-03-13', '2021-04-12')
CONTAINER = 'uploads'


class Upload_service(Served):

	def __init__(self, events, failures, state_dir, pki_dir, hub_host, blob_host):
		self._events = events
		self.failures = failures
		self._blob_dir = os.path.join(state_dir, 'blobs')
		self._hub_host = hub_host
		self._blob_host = blob_host
		self._lock = threading.Lock()
		self._uploads = {}   # correlation ID -> {'device', 'blob', 'token'}

		# one listener for both hosts: the certificate is asked for, the API requires it
		context = server_context(pki_dir, ssl.CERT_OPTIONAL)

		service = self

		class Handler(Request_handler):
			upload = service

		self._server = Server(('127.0.0.1', PORT), Handler)
		self._server.events = events
		self._server.socket = context.wrap_socket(self._server.socket, server_side=True,
		                                          do_handshake_on_connect=False)

	# the three exchanges, each answering (status, body)

	def upload_request(self, device, body):
		try:
			blob = json.loads(body)['blobName']
		except (ValueError, KeyError, TypeError):
			return 400, {'Message': 'blobName missing'}
		if not isinstance(blob, str) or not blob or '/' in blob or blob in ('.', '..'):
			return 400, {'Message': 'bad blobName'}
		correlation = uuid.uuid4().hex
		token = secrets.token_hex(16)
		with self._lock:
			self._uploads[correlation] = {'device': device, 'blob': device + '/' + blob,
			                              'token': token}
		return 200, {'correlationId': correlation, 'hostName': self._blob_host,
		             'containerName': CONTAINER, 'blobName': device + '/' + blob,
		             'sasToken': '?sv=2018-03-28&sr=b&sp=rw&sig=' + token}

	def blob(self, path, query, blob_type, body):
		# as the blob service, the path's percent-encoding names the blob
		container, _, blob = urllib.parse.unquote(path).lstrip('/').partition('/')
		token = urllib.parse.parse_qs(query).get('sig', [''])[0]
		with self._lock:
			upload = next((u for u in self._uploads.values()
			               if u['blob'] == blob and secrets.compare_digest(u['token'], token)),
			              None)
		if container != CONTAINER or upload is None:
			return 403, None
		parameters = urllib.parse.parse_qs(query)
		if parameters.get('comp') == ['block']:
			return self._stage_block(upload, parameters.get('blockid', [''])[0], body)
		if parameters.get('comp') == ['blocklist']:
			body = self._committed_blocks(upload, body)
			if body is None:
				return 400, None
		elif blob_type != 'BlockBlob':
			return 400, None

		target = os.path.realpath(os.path.join(self._blob_dir, CONTAINER, blob))
		if not target.startswith(os.path.realpath(self._blob_dir) + os.sep):
			return 400, None
		os.makedirs(os.path.dirname(target), exist_ok=True)
		with open(target, 'wb') as f:
			f.write(body)
		return 201, None

	# a blob in blocks (Put Block, then Put Block List), as the Node SDK uploads

	def _stage_block(self, upload, block_id, body):
		if not block_id:
			return 400, None
		with self._lock:
			upload.setdefault('blocks', {})[block_id] = body
		return 201, None

	def _committed_blocks(self, upload, body):
		"""The content of the blocks that the block list BODY names, None if one is missing."""
		try:
			ids = [element.text for element in ElementTree.fromstring(body)]
		except ElementTree.ParseError:
			return None
		with self._lock:
			blocks = upload.get('blocks', {})
			if any(i not in blocks for i in ids):
				return None
			return b''.join(blocks[i] for i in ids)

	def notification(self, device, body, correlation=None):
		"""The notification of an upload, its correlation ID in BODY or in the path."""
		try:
			note = json.loads(body)
			correlation = correlation or note['correlationId']
		except (ValueError, KeyError, TypeError):
			return 400, None
		with self._lock:
			upload = self._uploads.get(correlation)
			if upload and upload['device'] == device:
				del self._uploads[correlation]
		if not upload or upload['device'] != device:
			return 400, None
		return 204, None


class Server(http.server.ThreadingHTTPServer):

	daemon_threads = True
	events = None

	def handle_error(self, request, client_address):
		"""
		A refused handshake (no or a wrong client certificate) or a peer that
		hung up ends only that request; any other exception is a fault of
		this server.
		"""
		peer = '%s:%d' % client_address
		failure = sys.exc_info()[1]
		if isinstance(failure, (ssl.SSLError, ConnectionError)):
			self.events.add('http_refused', peer=peer, reason=repr(failure))
		else:
			self.events.add('error', during='http request', peer=peer, error=repr(failure))


class Request_handler(http.server.BaseHTTPRequestHandler):

	protocol_version = 'HTTP/1.1'
	upload = None

	def log_message(self, format, *args):
		pass

	def _body(self):
		length = int(self.headers.get('Content-Length') or 0)
		return self.rfile.read(length) if length else b''

	def _answer(self, status, body):
		data = json.dumps(body).encode() if body is not None else b''
		self.send_response(status)
		if data:
			self.send_header('Content-Type', 'application/json; charset=utf-8')
		self.send_header('Content-Length', str(len(data)))
		self.end_headers()
		self.wfile.write(data)
		return data

	def _handle(self):
		url = urllib.parse.urlsplit(self.path)
		host = (self.headers.get('Host') or '').split(':')[0]
		body = self._body()
		peer = common_name(self.connection.getpeercert())
		fields = {'method': self.command, 'host': host, 'path': url.path, 'query': url.query,
		          'peer': peer, 'headers': [[k, v] for k, v in self.headers.items()]}
		upload = self.upload
		hub_base = '/devices/%s/files' % peer

		if host == upload._hub_host and peer is None:
			kind = 'upload_unauthorized'
			status, answer = 401, {'Message': 'a client certificate is required'}
		elif host == upload._hub_host and self.command == 'POST' and url.path == hub_base:
			kind = 'upload_request'
			fields['body'] = body.decode('utf-8', 'replace')
			status, answer = upload.upload_request(peer, body)
			version_ok = urllib.parse.parse_qs(url.query).get('api-version') in (
				[v] for v in API_VERSIONS)
			if not version_ok:
				status, answer = 400, {'Message': 'api-version'}
		elif (host == upload._hub_host and self.command == 'POST'
		      and url.path.startswith(hub_base + '/notifications/')):
			kind = 'upload_notification'
			fields['body'] = body.decode('utf-8', 'replace')
			try:
				fields['notification'] = json.loads(body)
			except ValueError:
				pass
			status, answer = upload.notification(
				peer, body, url.path[len(hub_base + '/notifications/'):] or None)
		elif host == upload._blob_host and self.command == 'PUT':
			kind = 'blob_put'
			fields.update(size=len(body), sha256=hashlib.sha256(body).hexdigest())
			status, answer = upload.blob(url.path, url.query, self.headers.get('x-ms-blob-type'),
			                             body)
		else:
			kind = 'http_unexpected'
			status, answer = 404, None

		failure = upload.failures.take(kind)
		if failure == STALL:
			self._stall(kind, fields)
			return
		if failure in SPOILT:
			self._spoilt(failure, status, answer, kind, fields)
			return
		if failure is not None:
			status, answer = failure, None
		self._answer(status, answer)
		upload._events.add(kind, status=status, answer=answer, **fields)

	def _spoilt(self, how, status, answer, kind, fields):
		"""Answer with a body that is no JSON, that is cut off, or that is huge."""
		data = json.dumps(answer).encode() if answer is not None else b''
		announced = None
		if how == 'not_json':
			data = b'<html><body>502 Bad Gateway</body></html>'
		elif how == 'huge':
			data = json.dumps(dict(answer or {}, padding='p' * (4 << 20))).encode()
		elif how == 'cut_off':
			announced = len(data)
			data = data[:len(data) // 2]
		self.send_response(status)
		self.send_header('Content-Type', 'application/json; charset=utf-8')
		self.send_header('Content-Length', str(announced if announced is not None else len(data)))
		self.end_headers()
		self.wfile.write(data)
		if announced is not None:
			self.close_connection = True
		self.upload._events.add(kind, status=status, spoilt=how, size=len(data), **fields)

	def _stall(self, kind, fields):
		"""Hold the connection without a byte of answer until the device gives up."""
		upload = self.upload
		upload._events.add('http_stalled', request=kind, **fields)
		start = time.monotonic()
		self.close_connection = True
		self.connection.settimeout(None)
		try:
			while self.connection.recv(1024):
				pass
		except OSError:
			pass
		upload._events.add('http_stall_ended', request=kind,
		                   seconds=round(time.monotonic() - start, 1))

	do_POST = _handle
	do_PUT = _handle
	do_GET = _handle
