#!/usr/bin/python3
"""
The table of removed forms against Genode 26.02's own headers

removed_forms.cc's control must compile against them, and each form of
removed_forms.table must fail there with the error the table gives, as it
fails against our host layer: so the table names what 26.02 refuses, no
more and no less. Syntax only, with the host's libstdc++ left out as Genode
provides its own.

  removed_forms_genode.py --root DIR [--genode-dir DIR] [--archive FILE] [--compiler CXX]

The headers come from --genode-dir (a Genode source tree, default
$GENODE_DIR) when given, else from --archive (default
ROOT/../shared/genode-26.02-include.tar.gz), unpacked to a scratch folder.
Without either the check says why it skipped and ends with 77.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

sys.path.insert(0, str(HERE.parent / 'genode'))
import genode_headers  # noqa: E402

SKIPPED = 77


def table():
	entries = []
	for line in (HERE / 'removed_forms.table').read_text().splitlines():
		if line and not line.startswith('#'):
			form, expected = line.split('|', 1)
			entries.append((form, expected))
	return entries


def compile_output(compiler, flags, form=None):
	command = [compiler, '-std=c++20', '-fsyntax-only', '-nostdinc++'] + flags
	if form:
		command.append('-DFORM_' + form)
	command.append(str(HERE / 'removed_forms.cc'))
	done = subprocess.run(command, capture_output=True, text=True,
	                      env=dict(os.environ, LC_ALL='C'))
	return done.returncode, done.stdout + done.stderr


def check(compiler, flags):
	failures = 0
	status, output = compile_output(compiler, flags)
	if status:
		print('the control does not compile against Genode 26.02:\n' + output)
		failures += 1

	for form, expected in table():
		status, output = compile_output(compiler, flags, form)
		if status and re.search(expected, output):
			print('refused as expected: ' + form)
			continue
		print('%s: %s\n%s' % (form, 'compiles against Genode 26.02' if not status
		                      else 'fails otherwise than expected', output))
		failures += 1
	return failures


def main():
	parser = argparse.ArgumentParser()
	genode_headers.add_arguments(parser)
	parser.add_argument('--compiler', default='g++')
	args = parser.parse_args()
	root = args.root.resolve()

	headers = genode_headers.located(args, 'the removed forms are not checked')
	if not headers:
		return SKIPPED
	print('checking the removed forms against ' + headers)

	with genode_headers.included(root, args.genode_dir, args.archive) as folders:
		failures = check(args.compiler, ['-I%s' % folder for folder in folders])

	print('%d form(s) not as the table says' % failures if failures else
	      'every form of the table is refused by Genode 26.02, the control compiles')
	return 1 if failures else 0


if __name__ == '__main__':
	sys.exit(main())
