#!/usr/bin/python3
"""
The link relay of the test rig (tools/linkrelay) between a client and an
echo server on loopback: bytes pass whole, delay and rates hold at least,
a cut holds every connection open without passing a byte, and the counters
see what passed.

  linkrelay_test.py [unittest options]
"""

import json
import os
import signal
import socket
import socketserver
import subprocess
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LINKRELAY = os.path.join(os.path.dirname(os.path.dirname(HERE)), 'tools', 'linkrelay', 'linkrelay')


class Echo(socketserver.ThreadingTCPServer):
	daemon_threads = True
	allow_reuse_address = True

	def __init__(self):
		self.connections = 0

		class Handler(socketserver.BaseRequestHandler):
			def handle(handler):
				self.connections += 1
				while True:
					data = handler.request.recv(65536)
					if not data:
						break
					handler.request.sendall(data)

		super().__init__(('127.0.0.1', 0), Handler)
		threading.Thread(target=self.serve_forever, daemon=True).start()


def free_port():
	with socket.socket() as s:
		s.bind(('127.0.0.1', 0))
		return s.getsockname()[1]


class Relay_test(unittest.TestCase):

	def start(self, *options):
		self.echo = Echo()
		self.addCleanup(self.echo.server_close)
		self.addCleanup(self.echo.shutdown)
		self.dir = tempfile.TemporaryDirectory()
		self.addCleanup(self.dir.cleanup)
		self.control = os.path.join(self.dir.name, 'ctl.sock')
		ready = os.path.join(self.dir.name, 'ready')
		self.port = free_port()
		self.relay = subprocess.Popen(
			['/usr/bin/python3', LINKRELAY, '--listen', '127.0.0.1:%d' % self.port,
			 '--target', '127.0.0.1:%d' % self.echo.server_address[1],
			 '--control', self.control, '--ready', ready,
			 '--log', os.path.join(self.dir.name, 'relay.log')] + list(options))
		self.addCleanup(self.stop)
		deadline = time.monotonic() + 10
		while not os.path.exists(ready):
			self.assertIsNone(self.relay.poll(), 'relay ended at start')
			self.assertLess(time.monotonic(), deadline, 'relay did not come up')
			time.sleep(0.02)

	def stop(self):
		if self.relay.poll() is None:
			self.relay.send_signal(signal.SIGTERM)
			self.relay.wait(10)

	def connect(self):
		s = socket.create_connection(('127.0.0.1', self.port), timeout=10)
		self.addCleanup(s.close)
		return s

	def ctl(self, command):
		out = subprocess.run(['/usr/bin/python3', LINKRELAY, '--control', self.control, command],
		                     check=True, capture_output=True, text=True).stdout
		return json.loads(out)

	@staticmethod
	def receive(s, size):
		data = b''
		while len(data) < size:
			chunk = s.recv(size - len(data))
			if not chunk:
				break
			data += chunk
		return data

	def exchange(self, s, data):
		""" Send DATA and read its echo, returning the seconds it took. """
		begin = time.monotonic()
		sender = threading.Thread(target=s.sendall, args=(data,))
		sender.start()
		self.assertEqual(self.receive(s, len(data)), data)
		sender.join()
		return time.monotonic() - begin

	def test_passes_bytes_whole_in_order_and_counts_them(self):
		self.start('--jitter', '20')
		data = os.urandom(300000)
		self.exchange(self.connect(), data)
		stats = self.ctl('stats')
		self.assertEqual((stats['connections'], stats['open'], stats['cut']), (1, 1, False))
		for direction in ('up', 'down'):
			self.assertEqual(stats[direction]['bytes'], len(data))
			self.assertGreater(stats[direction]['segments'], 1)
			self.assertGreater(stats[direction]['wire_bytes'],
			                   len(data) + 52 * stats[direction]['segments'] - 1)

	def test_delay_and_rates_hold_at_least(self):
		cases = [(['--delay', '150'], 10, 0.6),              # two round trips
		         (['--delay', '50', '--jitter', '100'], 10, 0.2),
		         (['--up-rate', '200000'], 200000, 0.9),
		         (['--down-rate', '200000'], 200000, 0.9)]
		for options, size, at_least in cases:
			with self.subTest(options=options):
				self.start(*options)
				s = self.connect()
				took = self.exchange(s, os.urandom(size))
				if size < 1000:
					took += self.exchange(s, os.urandom(size))
				self.assertGreaterEqual(took, at_least)
				self.doCleanups()

	def test_cut_holds_connections_open_until_restored(self):
		for cut, restore in (('control', 'control'), ('signal', 'signal')):
			with self.subTest(cut=cut):
				self.start()
				before = self.connect()
				self.exchange(before, b'before')
				if cut == 'control':
					self.assertEqual(self.ctl('cut'), {})
				else:
					self.relay.send_signal(signal.SIGUSR1)
					time.sleep(0.3)
				self.assertTrue(self.ctl('stats')['cut'])
				during = self.connect()
				before.sendall(b'held')
				during.sendall(b'new')
				for s in (before, during):
					s.settimeout(1.0)
					with self.assertRaises(socket.timeout):   # neither data nor end
						s.recv(100)
					s.settimeout(10)
				self.assertEqual(self.echo.connections, 1)
				if restore == 'control':
					self.ctl('restore')
				else:
					self.relay.send_signal(signal.SIGUSR2)
				self.assertEqual(self.receive(before, 4), b'held')
				self.assertEqual(self.receive(during, 3), b'new')
				self.assertEqual(self.echo.connections, 2)
				self.doCleanups()

	def test_stops_on_sigterm_closing_connections(self):
		self.start()
		s = self.connect()
		self.exchange(s, b'x')
		self.relay.send_signal(signal.SIGTERM)
		self.assertEqual(self.relay.wait(10), 0)
		self.assertEqual(s.recv(10), b'')

	def test_unknown_command_is_refused(self):
		self.start()
		with socket.socket(socket.AF_UNIX) as s:
			s.connect(self.control)
			s.sendall(b'flood\n')
			self.assertIn('unknown command', s.recv(1000).decode())


if __name__ == '__main__':
	unittest.main()
