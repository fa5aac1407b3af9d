#!/usr/bin/python3
"""
Contract of the download-manager stand-in (tools/depotsim), driven through its
files: the "installation" report it reads and the "download_state" ROM it writes.

  depotsim_test.py [unittest options]
"""

import importlib.machinery
import importlib.util
import io
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DEPOTSIM = os.path.join(os.path.dirname(os.path.dirname(HERE)), 'tools', 'depotsim', 'depotsim')

loader = importlib.machinery.SourceFileLoader('depotsim', DEPOTSIM)
depotsim = importlib.util.module_from_spec(importlib.util.spec_from_loader('depotsim', loader))
loader.exec_module(depotsim)

DELAY = 1.0
INSTALLATION = ('<installation arch="arm_v8a">\n'
                '\t<archive path="u/pkg/b/1" source="false"/>\n'
                '\t<archive path="u/pkg/a/1" source="false"/>\n'
                '\t<image path="u/image/system"/>\n'
                '</installation>\n')


def state(*entries):
	if not entries:
		return '<state/>\n'
	return '<state>\n%s</state>\n' % ''.join('\t<%s path="%s" state="%s"/>\n' % e
	                                         for e in entries)


def read(path):
	try:
		with open(path) as f:
			return f.read()
	except FileNotFoundError:
		return None


class Manager:
	"""The stand-in on a directory of its own, stepped on a virtual clock."""

	def __init__(self, test, outcomes=None, hid=False):
		self.dir = tempfile.TemporaryDirectory()
		test.addCleanup(self.dir.cleanup)
		self.rom = os.path.join(self.dir.name, 'rom')
		self.report = os.path.join(self.dir.name, 'report')
		os.makedirs(self.rom)
		os.makedirs(self.report)
		self.log = io.StringIO()
		self.manager = depotsim.Download_manager(self.rom, self.report, DELAY, outcomes or {},
		                                         hid, self.log)
		self.now = 100.0
		self.writes = 0

	def install(self, text):
		depotsim.write_file(os.path.join(self.report, 'installation'), text)
		self.step(0)

	def wait(self, delays):
		"""Let DELAYS times the stand-in's delay pass, one delay a step."""
		for _ in range(delays):
			self.step(DELAY)

	def step(self, seconds):
		self.now += seconds
		before = self._stat()
		self.manager.step(self.now)
		self.writes += self._stat() != before

	def _stat(self):
		try:
			s = os.stat(os.path.join(self.rom, 'download_state'))
			return (s.st_ino, s.st_mtime_ns)
		except FileNotFoundError:
			return None

	def state(self):
		return read(os.path.join(self.rom, 'download_state'))


class Contract(unittest.TestCase):

	def test_each_entry_goes_through_an_intermediate_state_to_done(self):
		m = Manager(self)
		m.install(INSTALLATION)
		m.step(DELAY / 2)
		self.assertIsNone(m.state())
		m.step(DELAY / 2)
		self.assertEqual(state(('archive', 'u/pkg/b/1', 'download'),
		                       ('archive', 'u/pkg/a/1', 'download'),
		                       ('image', 'u/image/system', 'download')), m.state())
		m.step(DELAY / 2)
		self.assertEqual(1, m.writes)
		m.step(DELAY / 2)
		self.assertEqual(state(('archive', 'u/pkg/b/1', 'done'), ('archive', 'u/pkg/a/1', 'done'),
		                       ('image', 'u/image/system', 'done')), m.state())

	def test_state_in_hid_lists_the_same_entries(self):
		m = Manager(self, {'u/pkg/a/1': 'failed'}, hid=True)
		m.install(INSTALLATION.replace('u/image/system', 'u/image/sys|tem'))
		m.wait(2)
		self.assertEqual('state\n'
		                 '  + archive\n    path: u/pkg/b/1\n    state: done\n'
		                 '  + archive\n    path: u/pkg/a/1\n    state: failed\n'
		                 '-\n', m.state())
		self.assertIn('refused image: invalid path "u/image/sys|tem"', m.log.getvalue())

		m.install('<installation arch="arm_v8a"/>\n')
		m.wait(1)
		self.assertEqual('state\n-\n', m.state())

	def test_outcomes_a_test_asks_for(self):
		m = Manager(self, {'u/pkg/a/1': 'failed', 'u/pkg/b/1': 'unavailable',
		             'u/image/system': 'corrupted'})
		m.install(INSTALLATION)
		m.wait(2)
		self.assertEqual(state(('archive', 'u/pkg/b/1', 'unavailable'),
		                       ('archive', 'u/pkg/a/1', 'failed'),
		                       ('image', 'u/image/system', 'corrupted')), m.state())

		# a new installation tries the failed ones again
		m.install(INSTALLATION.replace('u/pkg/b/1', 'u/pkg/c/1'))
		m.wait(1)
		self.assertEqual(state(('archive', 'u/pkg/c/1', 'download'),
		                       ('archive', 'u/pkg/a/1', 'download'),
		                       ('image', 'u/image/system', 'download')), m.state())
		m.wait(1)
		self.assertEqual(state(('archive', 'u/pkg/c/1', 'done'),
		                       ('archive', 'u/pkg/a/1', 'failed'),
		                       ('image', 'u/image/system', 'corrupted')), m.state())

	def test_downloads_on_the_way_go_on_across_installations(self):
		m = Manager(self)
		m.install(INSTALLATION)
		m.step(DELAY)
		m.step(DELAY / 2)
		m.install(INSTALLATION)
		m.step(DELAY / 2)
		self.assertIn('<archive path="u/pkg/a/1" state="download"/>', m.state())
		m.step(DELAY / 2)
		self.assertIn('<archive path="u/pkg/a/1" state="done"/>', m.state())

	def test_an_intermediate_outcome_stays(self):
		m = Manager(self, {'u/image/system': 'download'})
		m.install(INSTALLATION)
		m.wait(10)
		self.assertIn('<image path="u/image/system" state="download"/>', m.state())

	def test_installed_archives_are_done_at_once_and_dropped_ones_leave_the_state(self):
		m = Manager(self)
		m.install(INSTALLATION)
		m.wait(2)
		m.install('<installation arch="arm_v8a"><archive path="u/pkg/a/1"/>'
		          '<archive path="u/pkg/c/1"/></installation>')
		m.wait(1)
		self.assertEqual(state(('archive', 'u/pkg/a/1', 'done'),
		                       ('archive', 'u/pkg/c/1', 'download')), m.state())
		m.install('<installation arch="arm_v8a"/>')
		m.wait(1)
		self.assertEqual(state(), m.state())

	def test_every_installation_is_answered_even_when_unchanged(self):
		m = Manager(self)
		m.install(INSTALLATION)
		m.wait(2)
		writes = m.writes
		m.install(INSTALLATION)
		self.assertEqual(writes, m.writes)
		m.wait(1)
		self.assertEqual(writes + 1, m.writes)

	def test_refused_installations_leave_the_state_as_it_was(self):
		for document in ('<installation arch="arm_v8a">', 'not xml',
		                 '<install arch="arm_v8a"><archive path="u/pkg/a/1"/></install>',
		                 '<installation><archive path="u/pkg/a/1"/></installation>',
		                 '<installation arch=""><archive path="u/pkg/a/1"/></installation>'):
			m = Manager(self)
			m.install(document)
			m.wait(1)
			self.assertIsNone(m.state(), document)
			self.assertIn('refused installation', m.log.getvalue(), document)

			m.install(INSTALLATION)
			m.wait(1)
			m.install(document)
			m.wait(1)
			self.assertIn('u/pkg/a/1', m.state(), document)

	def test_refused_entries_are_left_out(self):
		m = Manager(self)
		m.install('<installation arch="arm_v8a">'
		          '<archive path="u/image/system"/>'
		          '<archive path="u/pkg/a"/>'
		          '<archive path="u/pkg/a/1/2"/>'
		          '<archive path="u//a/1"/>'
		          '<archive path="u/bin/a/1"/>'
		          '<archive path="u/pkg/a/1" source="maybe"/>'
		          '<archive/>'
		          '<image path="u/pkg/a/1"/>'
		          '<image path="u/image/"/>'
		          '<other path="u/pkg/o/1"/>'
		          '<archive path="u/src/s/1" source="yes"/>'
		          '<image path="u/image/ok"/>'
		          '</installation>')
		m.wait(1)
		self.assertEqual(state(('archive', 'u/src/s/1', 'download'),
		                       ('image', 'u/image/ok', 'download')), m.state())
		self.assertEqual(9, m.log.getvalue().count('refused '))

	def test_runs_as_a_process_and_stops_on_sigterm(self):
		with tempfile.TemporaryDirectory() as d:
			log = os.path.join(d, 'log')
			process = subprocess.Popen([DEPOTSIM, '--rom-dir', d, '--report-dir', d,
			                            '--delay', '0.1', '--log', log])
			try:
				depotsim.write_file(os.path.join(d, 'installation'), INSTALLATION)
				deadline = time.monotonic() + 10
				done = state(('archive', 'u/pkg/b/1', 'done'), ('archive', 'u/pkg/a/1', 'done'),
				             ('image', 'u/image/system', 'done'))
				while time.monotonic() < deadline:
					if read(os.path.join(d, 'download_state')) == done:
						break
					time.sleep(0.02)
				else:
					self.fail('no "done" state: %s' % read(log))
			finally:
				process.send_signal(signal.SIGTERM)
				self.assertEqual(0, process.wait(timeout=10))
			self.assertIn('stopped', read(log))


if __name__ == '__main__':
	unittest.main()
