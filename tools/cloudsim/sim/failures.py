"""
Failures asked for on the control interface: the next requests of a kind get
a status, or (for the HTTPS requests) no answer at all.
"""

import threading

# the requests of the device that can be answered with an injected status
KINDS = ('dps', 'twin_get', 'twin_patch', 'upload_request', 'blob_put', 'put_block',
         'put_block_list', 'upload_notification')

# the requests that can stall: read whole, then never answered
STALLING = ('upload_request', 'blob_put', 'put_block', 'put_block_list', 'upload_notification')

# what 'take' gives for a request that is to stall
STALL = 'stall'

# how the answer to an upload request can be spoilt: a body that is no JSON, a
# body cut off half-way (the connection closes), a body far larger than any answer
SPOILT = ('not_json', 'cut_off', 'huge')


class Failures:

	def __init__(self):
		self._lock = threading.Lock()
		self._next = {}

	def fail_next(self, what, status, count=1, retry_after=None):
		"""The next COUNT requests of WHAT get STATUS, DPS answers with RETRY_AFTER if given."""
		if what not in KINDS:
			raise ValueError('requests that can fail: ' + ', '.join(KINDS))
		if int(count) < 1:
			raise ValueError('count must be 1 or more')
		if retry_after is not None and what != 'dps':
			raise ValueError('only DPS answers with a retry-after')
		with self._lock:
			self._next[what] = [int(status), int(count),
			                    None if retry_after is None else int(retry_after)]

	def stall_next(self, what):
		if what not in STALLING:
			raise ValueError('requests that can stall: ' + ', '.join(STALLING))
		with self._lock:
			self._next[what] = [STALL, 1, None]

	def spoil_next(self, how):
		"""The next upload request gets an answer spoilt as HOW."""
		if how not in SPOILT:
			raise ValueError('answers can be spoilt as: ' + ', '.join(SPOILT))
		with self._lock:
			self._next['upload_request'] = [how, 1, None]

	def take(self, what):
		"""The status injected for the next request of WHAT (STALL, SPOILT), or None."""
		return self.take_with_retry_after(what)[0]

	def take_with_retry_after(self, what):
		"""The status and retry-after injected for the next request of WHAT, or Nones."""
		with self._lock:
			failure = self._next.get(what)
			if failure is None:
				return None, None
			failure[1] -= 1
			if failure[1] == 0:
				del self._next[what]
			return failure[0], failure[2]
