"""
The include folders of a real Genode release, for checks that compile against them

The headers come from a Genode source tree (GENODE_DIR) when one is given,
else from the archive of a release's include folders (by default
ROOT/../shared/genode-26.02-include.tar.gz), unpacked to a scratch folder.
"""

import contextlib
import os
import pathlib
import tarfile
import tempfile

RELEASE_ARCHIVE = 'genode-26.02-include.tar.gz'

# the device is AArch64: Genode's spec folders of arm_v8a, most specific first
SPECS = ('arm_64', '64bit')

REPOSITORIES = ('base', 'os', 'libports', 'gems')


def include_folders(repos):
	"""Include folders of a tree laid out as Genode's repos/ folder"""
	folders = [repos / 'base' / 'include' / 'spec' / spec for spec in SPECS]
	folders += [repos / name / 'include' for name in REPOSITORIES]
	missing = [folder for folder in folders if not folder.is_dir()]
	if missing:
		raise SystemExit('%s is no Genode tree: it has no %s' % (repos.parent, missing[0]))
	return folders


def add_arguments(parser):
	"""The options of a check against the headers: --root, --genode-dir and --archive"""
	parser.add_argument('--root', required=True, type=pathlib.Path)
	parser.add_argument('--genode-dir', type=pathlib.Path,
	                    default=os.environ.get('GENODE_DIR') or None)
	parser.add_argument('--archive', type=pathlib.Path)


def source(root, genode_dir, archive):
	"""(what the headers are, None) or (None, why there are none)"""
	archive = archive or root.parent / 'shared' / RELEASE_ARCHIVE
	if genode_dir:
		return 'the Genode tree ' + str(genode_dir), None
	if archive.is_file():
		return 'the Genode headers of ' + str(archive), None
	return None, 'GENODE_DIR is not set and there is no ' + str(archive)


@contextlib.contextmanager
def included(root, genode_dir, archive):
	"""The include folders, while the context lasts"""
	if genode_dir:
		yield include_folders(pathlib.Path(genode_dir).resolve() / 'repos')
		return
	with tempfile.TemporaryDirectory() as scratch:
		with tarfile.open(archive or root.parent / 'shared' / RELEASE_ARCHIVE) as tar:
			# the filter that refuses paths out of the folder, where Python has it
			if hasattr(tarfile, 'data_filter'):
				tar.extractall(scratch, filter='data')
			else:
				tar.extractall(scratch)
		yield include_folders(pathlib.Path(scratch))
