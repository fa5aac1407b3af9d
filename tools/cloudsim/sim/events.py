"""Event log: every message the cloud sees, one JSON object a line."""

import json
import threading
import time


class Event_log:

	def __init__(self, path):
		self._file = open(path, 'a', buffering=1, encoding='utf-8')
		self._lock = threading.Lock()
		self._seq = 0

	def add(self, kind, **fields):
		with self._lock:
			self._seq += 1
			event = {'seq': self._seq, 'time': round(time.time(), 3), 'kind': kind}
			event.update(fields)
			self._file.write(json.dumps(event, sort_keys=False) + '\n')
			return event

	def close(self):
		with self._lock:
			self._file.close()


def payload_fields(payload):
	"""A payload as the log shows it: parsed JSON if it is JSON, else text."""
	text = payload.decode('utf-8', 'replace')
	try:
		return {'payload': json.loads(text) if text else None, 'json': bool(text)}
	except ValueError:
		return {'payload': text, 'json': False}
