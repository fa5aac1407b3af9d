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

# the device is AArch64: the folders of its architecture in base/include, most specific first
ARCHITECTURES = ('arm_64', '64bit')

REPOSITORIES = ('base', 'os', 'libports', 'gems')


def include_folders(repos):
	"""Include folders of a tree laid out as Genode's repos/ folder"""
	base = repos / 'base' / 'include'
	# the folder beside base/include's own that holds one sub-folder an architecture
	variants = [d for d in sorted(base.glob('*')) if (d / ARCHITECTURES[0]).is_dir()]
	if not variants:
		raise SystemExit('%s is no Genode tree: %s has no folder of architectures'
		                 % (repos.parent, base))
	folders = [variants[0] / name for name in ARCHITECTURES]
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


def located(args, skipped):
	"""
	What the headers of the parsed 'args' are, or None after saying that the
	check is SKIPPED (what 'skipped' says is not done) and why
	"""
	headers, missing = source(args.root.resolve(), args.genode_dir, args.archive)
	if missing:
		print('SKIPPED: %s against real Genode headers: %s' % (skipped, missing))
	return headers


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
