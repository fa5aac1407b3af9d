"""A socketserver that answers on a thread of its own."""

import threading


class Served:
	"""Base of the simulator's servers; a subclass builds self._server."""

	_server = None
	_thread = None

	def start(self):
		self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
		self._thread.start()

	def stop(self):
		# shutdown() waits for serve_forever() to end: forever on a server
		# never started, as after a failed start of the cloud
		if self._thread:
			self._server.shutdown()
		self._server.server_close()
