#!/usr/bin/python3
"""
HTTPS peer of the file uploader's tests: the hub's file-upload API and blob
storage on one free loopback port, client certificate required

  https_peer.py DIR SCRIPT

DIR holds the TLS files of tests/mqtt/make_tls_files.sh. The peer writes
DIR/port once it listens, appends every request as one JSON line to
DIR/requests.jsonl and keeps the body of each in a file of DIR/bodies/.

SCRIPT is JSON: {"server": NAME, "upload_request": [ANSWER, ...],
"put_block": [...], "put_block_list": [...], "upload_notification": [...]}.
Requests of a kind take the answers of its list in order, ANSWER being
{"status": N, "body": TEXT}, or {"stall": true} for a request that is read
and never answered; once a list is used up (or without one) they get the
answers of the real service: a SAS answer that points back at this peer,
201 for a block and for a block list, 204. "@HOST@" in a scripted body
stands for this peer's host and port. NAME is the server certificate,
"server" by default. The peer listens on the script's "port", a free one by
default.

A block list commits the blocks it names, as the latest of each ID: the
entry of the request gets "blob", the file that holds the blob's bytes. A
plain PUT of a whole blob is "blob_put".
"""

import http.server
import json
import os
import re
import ssl
import sys
import threading
import urllib.parse

directory, script = sys.argv[1], json.loads(sys.argv[2])
lock = threading.Lock()
counts = {}
blocks = {}   # (blob path, block ID) -> body
bodies = 0


def record(entry):
	with lock, open(os.path.join(directory, 'requests.jsonl'), 'a') as f:
		f.write(json.dumps(entry) + '\n')


def next_answer(kind):
	with lock:
		n = counts.get(kind, 0) + 1
		counts[kind] = n
	answers = script.get(kind, [])
	return n, answers[n - 1] if n <= len(answers) else None


class Handler(http.server.BaseHTTPRequestHandler):

	protocol_version = 'HTTP/1.1'

	def log_message(self, *args):
		pass

	def _answer(self, status, body=b''):
		self.send_response(status)
		self.send_header('Content-Length', str(len(body)))
		self.end_headers()
		self.wfile.write(body)

	def _handle(self):
		length = int(self.headers.get('Content-Length') or 0)
		body = self.rfile.read(length) if length else b''
		path = self.path.split('?')[0]
		subject = dict(rdn[0] for rdn in self.connection.getpeercert()['subject'])
		entry = {'method': self.command, 'url': self.path, 'peer': subject.get('commonName'),
		         'headers': [[k, v] for k, v in self.headers.items()]}

		if self.command == 'POST' and path.endswith('/files'):
			kind = 'upload_request'
		elif self.command == 'POST' and path.endswith('/files/notifications/'):
			kind = 'upload_notification'
		elif self.command == 'PUT':
			comp = urllib.parse.parse_qs(self.path.partition('?')[2]).get('comp', [None])[0]
			kind = {'block': 'put_block', 'blocklist': 'put_block_list'}.get(comp, 'blob_put')
		else:
			kind = 'unexpected'
		n, answer = next_answer(kind)
		entry['kind'] = kind

		with lock:
			global bodies
			bodies += 1
			entry['body'] = os.path.join(directory, 'bodies', str(bodies))
			with open(entry['body'], 'wb') as f:
				f.write(body)
		if answer is not None and answer.get('stall'):
			record(entry)
			self.close_connection = True
			try:
				while self.connection.recv(1024):
					pass
			except OSError:
				pass
			return

		# what the service takes in is kept, scripted success or not
		taken = answer is None or 200 <= answer['status'] < 300
		if kind == 'put_block' and taken:
			block = urllib.parse.parse_qs(self.path.partition('?')[2])['blockid'][0]
			with lock:
				blocks[(path, block)] = body
		elif kind == 'put_block_list' and taken:
			ids = re.findall(r'<Latest>([^<]*)</Latest>', body.decode())
			entry['blob'] = entry['body'] + '.blob'
			with lock, open(entry['blob'], 'wb') as f:
				for block in ids:
					f.write(blocks[(path, block)])
		record(entry)

		if answer is not None:
			body = answer.get('body', '').replace('@HOST@', 'localhost:%d' % port)
			self._answer(answer['status'], body.encode('latin-1'))
		elif kind == 'upload_request':
			device = path.split('/')[2]
			sas = {'correlationId': 'correlation-%d' % n,
			       'hostName': 'localhost:%d' % port, 'containerName': 'uploads',
			       'blobName': '%s/%s' % (device, json.loads(body)['blobName']),
			       'sasToken': '?sv=2018-03-28&sr=b&sp=rw&sig=token-%d' % n}
			self._answer(200, json.dumps(sas).encode())
		elif kind in ('blob_put', 'put_block', 'put_block_list'):
			self._answer(201)
		elif kind == 'upload_notification':
			self._answer(204)
		else:
			self._answer(404)

	do_POST = _handle
	do_PUT = _handle


class Server(http.server.ThreadingHTTPServer):

	daemon_threads = True

	def handle_error(self, request, client_address):
		"""A refused handshake ends only that request, the client has its reason."""
		pass


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
server_name = script.get('server', 'server')
context.load_cert_chain(os.path.join(directory, server_name + '.pem'),
                        os.path.join(directory, server_name + '.key'))
context.load_verify_locations(os.path.join(directory, 'ca.pem'))
context.verify_mode = ssl.CERT_REQUIRED

server = Server(('127.0.0.1', script.get('port', 0)), Handler)
# the handshake runs on the request's thread, a refused one ends only that request
server.socket = context.wrap_socket(server.socket, server_side=True,
                                    do_handshake_on_connect=False)
port = server.server_address[1]
os.makedirs(os.path.join(directory, 'bodies'), exist_ok=True)

with open(os.path.join(directory, 'port.tmp'), 'w') as f:
	f.write(str(port))
os.replace(os.path.join(directory, 'port.tmp'), os.path.join(directory, 'port'))
server.serve_forever()
