#!/usr/bin/python3
"""
The Genode build descriptions (genode/) against the CMake build.

A program's target.mk and the descriptions of our libraries that it links
(genode/lib/mk/<name>.mk, followed through LIBS) name every C and C++ source
that CMake links into the program, each once, and nothing else: no file that
does not exist and none that the program does not link. Its src recipe ships
the folders of those sources and the descriptions. The host's Genode API
(platform/) and the subset of the Azure SDK (az/) are not described: Genode
and the SDK's port take their place.

  build_descriptions_test.py --root DIR --sources FILE [unittest options]

FILE holds a line "<program> <source>" for every source that CMake links into
a program (tests/genode/CMakeLists.txt writes it).
"""

import argparse
import pathlib
import re
import shutil
import sys
import tempfile
import unittest

PROGRAMS = ('cloudlink', 'certforge')

# folders whose code Genode, or a port, provides on the device
REPLACED = ('platform/', 'az/')

# the host binary's own main(): on the device, Genode starts the component
HOST_ONLY = ('agent/check/host_main.cc',)

ASSIGNMENT = re.compile(r'\s*([A-Za-z_][A-Za-z_0-9]*)\s*(\+=|:=|\?=|=)(.*)')
REP_DIR_INCLUDE = re.compile(r'^include\s+\$\(REP_DIR\)/(\S+)', re.MULTILINE)


def make_variables(path):
	"""The variables that a makefile assigns, each as its list of words"""
	variables = {}
	for line in path.read_text().replace('\\\n', ' ').splitlines():
		match = ASSIGNMENT.match(line.split('#', 1)[0])
		if not match:
			continue
		name, operator, value = match.groups()
		if operator == '+=':
			variables.setdefault(name, []).extend(value.split())
		elif operator == '?=':
			variables.setdefault(name, value.split())
		else:
			variables[name] = value.split()
	return variables


def built_sources(listing, root):
	"""The sources, relative to root, that CMake links into each program"""
	built = {program: set() for program in PROGRAMS}
	for line in listing.read_text().splitlines():
		program, source = line.split(' ', 1)
		relative = pathlib.Path(source).relative_to(root).as_posix()
		if (relative.endswith(('.c', '.cc')) and not relative.startswith(REPLACED)
		    and relative not in HOST_ONLY):
			built[program].add(relative)
	return built


def descriptions_of(genode, program):
	"""The program's target.mk and the descriptions of our libraries that it links"""
	found = []
	pending = [genode / 'src' / 'app' / program / 'target.mk']
	while pending:
		description = pending.pop(0)
		if description in found:
			continue
		found.append(description)
		for library in make_variables(description).get('LIBS', []):
			ours = genode / 'lib' / 'mk' / (library + '.mk')
			if ours.exists():
				pending.append(ours)
	return found


def problems(root, genode, program, built):
	"""What the descriptions of a program get wrong, one text a fault"""
	target = genode / 'src' / 'app' / program / 'target.mk'
	if not target.exists():
		return ['%s: there is no %s' % (program, target.relative_to(genode))]

	descriptions = descriptions_of(genode, program)
	named = {}
	for description in descriptions:
		variables = make_variables(description)
		for source in variables.get('SRC_CC', []) + variables.get('SRC_C', []):
			named.setdefault(source, []).append(description.relative_to(genode).as_posix())

	found = []
	for source in sorted(built - named.keys()):
		found.append('%s: %s is linked by CMake but named by no description'
		             % (program, source))
	for source, where in sorted(named.items()):
		if len(where) > 1:
			found.append('%s: %s is named by %s' % (program, source, ' and '.join(where)))
		if not (root / source).is_file():
			found.append('%s: %s names %s, which does not exist' % (program, where[0], source))
		elif source not in built:
			found.append('%s: %s names %s, which CMake does not link into %s'
			             % (program, where[0], source, program))

	return found + shipping_problems(root, genode, program, descriptions, named)


def shipping_problems(root, genode, program, descriptions, named):
	"""What the program's src archive would miss"""
	recipe = genode / 'recipes' / 'src' / program / 'content.mk'
	if not recipe.exists():
		return ['%s: there is no %s' % (program, recipe.relative_to(genode))]
	content = make_variables(recipe)
	found = []

	if content.get('SRC_DIR') != ['src/app/' + program]:
		found.append('%s: content.mk ships %s, not src/app/%s'
		             % (program, content.get('SRC_DIR'), program))

	# the library descriptions and every file a description includes
	needed = set()
	for description in descriptions[1:]:
		needed.add(description.relative_to(genode).as_posix())
	for description in descriptions:
		needed.update(REP_DIR_INCLUDE.findall(description.read_text()))
	mirrored = content.get('MIRROR_FROM_REP_DIR', [])
	for path in sorted(needed - set(mirrored)):
		found.append('%s: content.mk ships no %s' % (program, path))

	folders = content.get('SOURCE_DIRS', [])
	for folder in sorted({pathlib.PurePosixPath(source).parent.as_posix() for source in named}
	                     - set(folders)):
		found.append('%s: content.mk ships no folder %s' % (program, folder))
	for folder in folders:
		if not (root / folder).is_dir():
			found.append('%s: content.mk ships the folder %s, which does not exist'
			             % (program, folder))
	return found


class Build_descriptions(unittest.TestCase):

	def test_descriptions_name_what_cmake_links(self):
		for program in PROGRAMS:
			with self.subTest(program=program):
				self.assertTrue(BUILT[program], 'CMake lists no sources of ' + program)
				self.assertEqual(problems(ROOT, GENODE, program, BUILT[program]), [])

	def test_both_builds_give_the_agent_one_dps_endpoint(self):
		cmake = (ROOT / 'agent' / 'CMakeLists.txt').read_text()
		default = re.search(r'set\(CLOUDLINK_DPS_ENDPOINT\s+"([^"]*)"\s+CACHE', cmake)
		self.assertIsNotNone(default, 'agent/CMakeLists.txt sets no CLOUDLINK_DPS_ENDPOINT')
		target = make_variables(GENODE / 'src' / 'app' / 'cloudlink' / 'target.mk')
		self.assertEqual(target.get('CLOUDLINK_DPS_ENDPOINT'), [default.group(1)])


class Faults_found(unittest.TestCase):
	"""Each fault, made in a copy of the descriptions, is found and named"""

	CASES = [
		# (program, file, text, replacement, expected problem)
		('cloudlink', 'src/app/cloudlink/target.mk', 'agent/core/timestamp.cc', '',
		 'cloudlink: agent/core/timestamp.cc is linked by CMake but named by no description'),
		('cloudlink', 'lib/mk/talvessa_json.mk', 'json/depth.cc', '',
		 'cloudlink: json/depth.cc is linked by CMake but named by no description'),
		('certforge', 'src/app/certforge/target.mk', 'certforge/utf8.cc', 'certforge/utf_8.cc',
		 'certforge: src/app/certforge/target.mk names certforge/utf_8.cc, '
		 'which does not exist'),
		('cloudlink', 'lib/mk/talvessa_mqtt.mk', 'mqtt/subscriptions.cc',
		 'mqtt/subscriptions.cc mqtt/recording.cc',
		 'cloudlink: lib/mk/talvessa_mqtt.mk names mqtt/recording.cc, '
		 'which CMake does not link into cloudlink'),
		('cloudlink', 'src/app/cloudlink/target.mk', 'agent/core/azure.cc',
		 'agent/core/azure.cc json/depth.cc',
		 'cloudlink: json/depth.cc is named by src/app/cloudlink/target.mk '
		 'and lib/mk/talvessa_json.mk'),
		('certforge', 'src/app/certforge/target.mk', 'tss2_tcti_device tpm2_session_ext',
		 'tss2_tcti_device',
		 'certforge: tpm2_ext/session_callbacks.c is linked by CMake but named by no '
		 'description'),
		('cloudlink', 'recipes/src/cloudlink/content.mk', ' agent/reporting', '',
		 'cloudlink: content.mk ships no folder agent/reporting'),
		('cloudlink', 'recipes/src/cloudlink/content.mk', 'lib/mk/talvessa_mqtt.mk', '',
		 'cloudlink: content.mk ships no lib/mk/talvessa_mqtt.mk'),
		('certforge', 'recipes/src/certforge/content.mk',
		 'lib/import/import-tpm2_session_ext.mk', '',
		 'certforge: content.mk ships no lib/import/import-tpm2_session_ext.mk'),
		('certforge', 'recipes/src/certforge/content.mk', 'tpm2_ext\n', 'tpm_ext\n',
		 'certforge: content.mk ships the folder tpm_ext, which does not exist'),
	]

	def test_each_fault_is_found(self):
		for program, name, text, replacement, expected in self.CASES:
			with self.subTest(fault=expected), tempfile.TemporaryDirectory() as scratch:
				copy = pathlib.Path(scratch) / 'genode'
				shutil.copytree(GENODE, copy)
				description = copy / name
				original = description.read_text()
				self.assertIn(text, original)
				description.write_text(original.replace(text, replacement, 1))

				self.assertIn(expected, problems(ROOT, copy, program, BUILT[program]))


if __name__ == '__main__':
	parser = argparse.ArgumentParser()
	parser.add_argument('--root', required=True, type=pathlib.Path)
	parser.add_argument('--sources', required=True, type=pathlib.Path)
	args, rest = parser.parse_known_args()

	ROOT = args.root.resolve()
	GENODE = ROOT / 'genode'
	BUILT = built_sources(args.sources, ROOT)
	unittest.main(argv=[sys.argv[0]] + rest)
