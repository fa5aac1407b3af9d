#!/usr/bin/python3
"""
Every component source compiled, syntax only, against a real Genode release

The sources are the ones that genode/'s descriptions name for both programs
(as build_descriptions_test.py reads them), and the fuzz targets that use
Genode's node API without the host's test environment. They are compiled with
-fsyntax-only against the include folders of Genode's base, os, libports and
gems repositories (never against platform/), with libc, libstdc++ and the
headers of json-c, libmosquitto, libcurl, OpenSSL and tpm2-tss from the host's
packages, and the Azure SDK's headers of az/, which the SDK's port provides on
the device.

  compile_check.py --root DIR [--genode-dir DIR] [--archive FILE] [--tell]

The Genode headers come from --genode-dir (a Genode source tree, default
$GENODE_DIR) when given, else from --archive (default
ROOT/../shared/genode-26.02-include.tar.gz), unpacked to a scratch folder.
Without either the check says why it skipped and ends with SKIPPED (77).
With --tell it only says which headers it takes, or why it skips.
"""

import argparse
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from build_descriptions_test import PROGRAMS, descriptions_of, make_variables  # noqa: E402
import genode_headers  # noqa: E402

SKIPPED = 77

PACKAGES = ('json-c', 'libmosquitto', 'libcurl', 'openssl', 'tss2-esys')

# the Genode headers that make a fuzz target a user of the node API
NODE_HEADERS = ('util/xml_node.h', 'util/xml_generator.h', 'util/hid.h', 'base/node.h')

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)


def component_sources(root):
	"""Every source that genode/'s descriptions name, each once"""
	sources = []
	for program in PROGRAMS:
		for description in descriptions_of(root / 'genode', program):
			variables = make_variables(description)
			for source in variables.get('SRC_CC', []) + variables.get('SRC_C', []):
				if source not in sources:
					sources.append(source)
	return sources


def reaches(root, path, header_matches, seen):
	"""Whether path includes, itself or through our own headers, a matching header"""
	if path in seen:
		return False
	seen.add(path)
	for name in INCLUDE.findall(path.read_text(errors='replace')):
		if header_matches(name):
			return True
		ours = root / name
		if ours.is_file() and reaches(root, ours, header_matches, seen):
			return True
	return False


def fuzz_sources(root):
	"""The fuzz targets that use Genode's node API and not the host's test environment"""
	found = []
	for path in sorted((root / 'tests' / 'fuzz').glob('*.cc')):
		uses_nodes = reaches(root, path, lambda name: name in NODE_HEADERS, set())
		hosted = reaches(root, path, lambda name: name.startswith('host_test/'), set())
		if uses_nodes and not hosted:
			found.append(path.relative_to(root).as_posix())
	return found


def package_flags():
	result = subprocess.run(['pkg-config', '--cflags'] + list(PACKAGES),
	                        capture_output=True, text=True)
	if result.returncode != 0:
		raise SystemExit('pkg-config finds not all of %s: %s'
		                 % (', '.join(PACKAGES), result.stderr.strip()))
	return result.stdout.split()


def compile_command(root, source, includes, packages):
	flags = ['-fsyntax-only', '-Wall', '-Wextra']
	flags += ['-I' + str(folder) for folder in includes]
	flags += ['-I' + str(root), '-I' + str(root / 'az' / 'include')] + packages
	if source.endswith('.c'):
		return ['gcc', '-std=c11'] + flags + [source]
	# the build setting of target.mk, with a value of its own
	return (['g++', '-std=c++20', '-DCLOUDLINK_DPS_ENDPOINT="dps.example"'] + flags
	        + [source])


def check(root, includes):
	sources = component_sources(root) + fuzz_sources(root)
	packages = package_flags()

	def compiled(source):
		command = compile_command(root, source, includes, packages)
		return source, subprocess.run(command, cwd=root, capture_output=True, text=True)

	failed = 0
	jobs = min(8, os.cpu_count() or 1)
	with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
		for source, result in pool.map(compiled, sources):
			if result.returncode == 0 and not result.stderr.strip():
				print('ok     ' + source)
				continue
			if result.returncode != 0:
				failed += 1
			print(('FAILED ' if result.returncode else 'warns  ') + source)
			print(result.stderr)

	print('%d of %d sources compile against the Genode headers' % (len(sources) - failed,
	                                                              len(sources)))
	return 1 if failed else 0


def main():
	parser = argparse.ArgumentParser()
	genode_headers.add_arguments(parser)
	parser.add_argument('--tell', action='store_true',
	                    help='only say which headers the check takes, or why it skips')
	args = parser.parse_args()
	root = args.root.resolve()

	headers = genode_headers.located(args, 'the component sources are not compiled')
	if not headers:
		return SKIPPED
	print('compiling the component sources against ' + headers)
	if args.tell:
		return 0

	with genode_headers.included(root, args.genode_dir, args.archive) as includes:
		return check(root, includes)


if __name__ == '__main__':
	sys.exit(main())
