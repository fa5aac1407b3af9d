"""Failures asked for on the control interface: the next request of a kind gets a status."""

import threading

# the requests of the device that can be answered with an injected status
KINDS = ('dps', 'twin_get', 'twin_patch', 'upload_request', 'blob_put', 'upload_notification')


class Failures:

	def __init__(self):
		self._lock = threading.Lock()
		self._next = {}

	def fail_next(self, what, status):
		if what not in KINDS:
			raise ValueError('requests that can fail: ' + ', '.join(KINDS))
		with self._lock:
			self._next[what] = int(status)

	def take(self, what):
		"""The status injected for the next request of WHAT, once, or None."""
		with self._lock:
			return self._next.pop(what, None)
