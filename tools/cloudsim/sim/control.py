"""Control interface: one JSON request a line on a Unix socket, one JSON answer a line."""

import contextlib
import json
import os
import socket
import socketserver

from .served import Served


@contextlib.contextmanager
def _socket_address(path):
	"""
	PATH as an address that fits AF_UNIX's 108 bytes however deep the state
	directory lies: the socket's name under a descriptor of its directory.
	"""
	directory = os.open(os.path.dirname(os.path.abspath(path)), os.O_PATH | os.O_DIRECTORY)
	try:
		yield '/proc/self/fd/%d/%s' % (directory, os.path.basename(path))
	finally:
		os.close(directory)


class Control_server(Served):

	def __init__(self, path, dispatch):
		if os.path.exists(path):
			os.unlink(path)

		class Handler(socketserver.StreamRequestHandler):
			def handle(self):
				for line in self.rfile:
					try:
						answer = dict(ok=True, **(dispatch(json.loads(line)) or {}))
					except Exception as e:
						answer = {'ok': False, 'error': str(e)}
					self.wfile.write((json.dumps(answer) + '\n').encode())

		with _socket_address(path) as address:
			self._server = socketserver.ThreadingUnixStreamServer(address, Handler)
		self._server.daemon_threads = True
		os.chmod(path, 0o600)


def request(path, command, **arguments):
	"""Send one request to a running simulator and return its answer."""
	with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s, _socket_address(path) as address:
		# a broker restart takes up to half a minute, a method call its own time-out on top
		s.settimeout(60 + float(arguments.get('timeout', 0)))
		s.connect(address)
		s.sendall((json.dumps(dict(command=command, **arguments)) + '\n').encode())
		data = b''
		while not data.endswith(b'\n'):
			chunk = s.recv(65536)
			if not chunk:
				break
			data += chunk
	answer = json.loads(data)
	if not answer.pop('ok'):
		raise RuntimeError(answer['error'])
	return answer
