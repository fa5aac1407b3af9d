"""A socketserver that answers on a thread of its own."""

import threading


class Served:
	"""Base of the simulator's servers; a subclass builds self._server."""

	_server = None

	def start(self):
		threading.Thread(target=self._server.serve_forever, daemon=True).start()

	def stop(self):
		self._server.shutdown()
		self._server.server_close()
