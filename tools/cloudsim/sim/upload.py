"""
IoT Hub file-upload API and blob storage on HTTPS 443: the API knows the device
by its client certificate, blob storage authorises by the SAS token alone, as
Azure Storage does.
"""

import base64
import binascii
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
import xml.etree.ElementTree

from .failures import SPOILT, STALL
from .served import Served
from .tls import common_name, server_context

PORT = 443
# the API versions of the file-upload API that the devices here use (ours, the Node SDK's)
API_VERSIONS = ('2020-03-13', '2021-04-12')
CONTAINER = 'uploads'

# limits of the blob service's block upload
MAX_BLOCK_ID_BYTES = 64            # before base64
MAX_UNCOMMITTED_BLOCKS = 100000    # of one blob
MAX_COMMITTED_BLOCKS = 50000       # of one blob

# largest block by the service version (the SAS's "sv" or x-ms-version), the newest first
BLOCK_BYTES_BY_VERSION = (('2019-12-12', 4000 << 20), ('2016-05-31', 100 << 20), ('', 4 << 20))


class Upload_service(Served):

	def __init__(self, events, failures, state_dir, pki_dir, hub_host, blob_host,
	             blob_address, blob_listening):
		self._events = events
		self.failures = failures
		self._blob_dir = os.path.join(state_dir, 'blobs')
		self._hub_host = hub_host
		self._blob_host = blob_host
		self._lock = threading.Lock()
		self._uploads = {}   # correlation ID -> {'device', 'blob', 'token'}
		# blob -> {block ID: bytes}: put but not committed, and the blob's committed blocks
		self._uncommitted = {}
		self._committed = {}

		# the listeners serve both hosts: the certificate is asked for, the API requires it
		context = server_context(pki_dir, ssl.CERT_OPTIONAL)

		service = self

		class Handler(Request_handler):
			upload = service

		self._server = self._https_server(context, Handler, '127.0.0.1')

		# the blob host's own address, unless a relay in front of it forwards here
		self._blob_address = blob_address
		self._blob_listener = lambda: self._https_server(context, Handler, blob_address)
		self._blob_server = None
		if blob_listening:
			self._blob_server = Blob_server()
			self._blob_server._server = self._blob_listener()

	def _https_server(self, context, handler, address):
		server = Server((address, PORT), handler)
		server.events = self._events
		server.socket = context.wrap_socket(server.socket, server_side=True,
		                                    do_handshake_on_connect=False)
		return server

	def start(self):
		super().start()
		if self._blob_server:
			self._blob_server.start()

	def stop(self):
		if self._blob_server:
			self._blob_server.stop()
		super().stop()

	def blob_listener(self, listening):
		"""Answer on the blob host's own address, or leave it to a relay."""
		if not self._blob_address:
			raise ValueError('the blob host has no address of its own')
		if listening and not self._blob_server:
			self._blob_server = Blob_server()
			self._blob_server._server = self._blob_listener()
			self._blob_server.start()
		elif not listening and self._blob_server:
			self._blob_server.stop()
			self._blob_server = None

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

	def _authorised_blob(self, path, query):
		"""The blob that PATH names if QUERY's SAS opens it, else None."""
		# as the blob service, the path's percent-encoding names the blob
		container, _, blob = urllib.parse.unquote(path).lstrip('/').partition('/')
		token = urllib.parse.parse_qs(query).get('sig', [''])[0]
		with self._lock:
			upload = next((u for u in self._uploads.values()
			               if u['blob'] == blob and secrets.compare_digest(u['token'], token)),
			              None)
		return blob if container == CONTAINER and upload is not None else None

	def _store(self, blob, data):
		target = os.path.realpath(os.path.join(self._blob_dir, CONTAINER, blob))
		if not target.startswith(os.path.realpath(self._blob_dir) + os.sep):
			return 400
		os.makedirs(os.path.dirname(target), exist_ok=True)
		with open(target, 'wb') as f:
			f.write(data)
		return 201

	def blob(self, path, query, blob_type, body):
		blob = self._authorised_blob(path, query)
		if blob is None:
			return 403, None
		if blob_type != 'BlockBlob':
			return 400, None
		return self._store(blob, body), None

	def put_block(self, path, query, version, length, body):
		"""Put Block: an uncommitted block of the blob, under its base64 ID."""
		blob = self._authorised_blob(path, query)
		if blob is None:
			return 403, {'code': 'AuthenticationFailed'}
		if length is None:
			return 411, {'code': 'MissingContentLengthHeader'}
		block = urllib.parse.parse_qs(query).get('blockid', [''])[0]
		try:
			raw = base64.b64decode(block, validate=True)
		except (binascii.Error, ValueError):
			raw = b''
		if not raw or len(raw) > MAX_BLOCK_ID_BYTES:
			return 400, {'code': 'InvalidQueryParameterValue', 'name': 'blockid'}
		limit = next(size for since, size in BLOCK_BYTES_BY_VERSION if version >= since)
		if len(body) > limit:
			return 413, {'code': 'RequestBodyTooLarge'}
		with self._lock:
			uncommitted = self._uncommitted.setdefault(blob, {})
			lengths = {len(i) for i in list(uncommitted) + list(self._committed.get(blob, {}))}
			if lengths and lengths != {len(block)}:
				return 400, {'code': 'InvalidBlobOrBlock'}
			if block not in uncommitted and len(uncommitted) >= MAX_UNCOMMITTED_BLOCKS:
				return 409, {'code': 'BlockCountExceedsLimit'}
			uncommitted[block] = body
		return 201, None

	def put_block_list(self, path, query, body):
		"""Put Block List: the listed blocks become the blob, the others are dropped."""
		blob = self._authorised_blob(path, query)
		if blob is None:
			return 403, {'code': 'AuthenticationFailed'}, None
		try:
			root = xml.etree.ElementTree.fromstring(body)
		except xml.etree.ElementTree.ParseError:
			return 400, {'code': 'InvalidXmlDocument'}, None
		entries = [(e.tag, (e.text or '').strip()) for e in root]
		if root.tag != 'BlockList' or any(tag not in ('Latest', 'Committed', 'Uncommitted')
		                                  for tag, _ in entries):
			return 400, {'code': 'InvalidXmlDocument'}, None
		if len(entries) > MAX_COMMITTED_BLOCKS:
			return 409, {'code': 'BlockCountExceedsLimit'}, None
		with self._lock:
			uncommitted = self._uncommitted.get(blob, {})
			committed = self._committed.get(blob, {})
			blocks = []
			for tag, block in entries:
				sources = {'Latest': (uncommitted, committed), 'Committed': (committed,),
				           'Uncommitted': (uncommitted,)}[tag]
				found = next((s[block] for s in sources if block in s), None)
				if found is None:
					return 400, {'code': 'InvalidBlockList'}, None
				blocks.append((block, found))
			self._committed[blob] = dict(blocks)
			self._uncommitted.pop(blob, None)
		data = b''.join(data for _, data in blocks)
		return self._store(blob, data), None, data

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


class Blob_server(Served):
	"""The upload service's server on the blob host's address."""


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
			comp = urllib.parse.parse_qs(url.query).get('comp', [None])[0]
			if comp == 'block':
				# the blob's hash comes with its block list, once
				kind = 'put_block'
				fields.update(size=len(body),
				              block=urllib.parse.parse_qs(url.query).get('blockid', [''])[0])
				query = urllib.parse.parse_qs(url.query)
				version = self.headers.get('x-ms-version') or query.get('sv', [''])[0]
				length = self.headers.get('Content-Length')
				status, answer = upload.put_block(url.path, url.query, version, length, body)
			elif comp == 'blocklist':
				kind = 'put_block_list'
				# the list of a large blob is long, its start names the kind of entries
				fields['body'] = body[:4096].decode('utf-8', 'replace')
				status, answer, blob = upload.put_block_list(url.path, url.query, body)
				if blob is not None:
					fields.update(size=len(blob), sha256=hashlib.sha256(blob).hexdigest())
			else:
				kind = 'blob_put'
				fields.update(size=len(body), sha256=hashlib.sha256(body).hexdigest())
				status, answer = upload.blob(url.path, url.query,
				                             self.headers.get('x-ms-blob-type'), body)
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
