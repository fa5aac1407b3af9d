"""
Failures asked for on the control interface: the next request of a kind gets
a status, or (for the HTTPS requests) no answer at all.
"""

import threading

# the requests of the device that can be answered with an injected status
KINDS = ('dps', 'twin_get', 'twin_patch', 'upload_request', 'blob_put', 'upload_notification')

# the requests that can stall: read whole, then never answered
STALLING = ('upload_request', 'blob_put', 'upload_notification')

# what 'take' gives for a request that is to stall
STALL = 'stall'


class Failures:

	def __init__(self):
		self._lock = threading.Lock()
		self._next = {}

	def fail_next(self, what, status):
		if what not in KINDS:
			raise ValueError('requests that can fail: ' + ', '.join(KINDS))
		with self._lock:
			self._next[what] = int(status)

	def stall_next(self, what):
		if what not in STALLING:
			raise ValueError('requests that can stall: ' + ', '.join(STALLING))
		with self._lock:
			self._next[what] = STALL

	def take(self, what):
		"""The status injected for the next request of WHAT (or STALL), once, or None."""
		with self._lock:
			return self._next.pop(what, None)
