#!/usr/bin/python3
"""
Every ctest name of this build is plain: letters, digits and _ . / - only, so
that it reads the same in every build and can be given to 'ctest -R' as it
is. A parameterised suite names its cases; a printed parameter (raw bytes,
quotes, spaces) in a name fails here.

  ctest_names_test.py BUILD_DIR
"""

import re
import subprocess
import sys

PLAIN = re.compile(r'^[A-Za-z0-9_./-]+$')


def main():
	listing = subprocess.run(['ctest', '--test-dir', sys.argv[1], '-N'], capture_output=True,
	                         text=True, check=True).stdout
	names = [line.split(': ', 1)[1] for line in listing.splitlines()
	         if re.match(r'\s*Test\s+#\d+: ', line)]
	if not names:
		sys.exit('no tests listed')
	bad = [name for name in names if not PLAIN.match(name)]
	for name in bad:
		print('not a plain name: %r' % name)
	duplicates = sorted({name for name in names if names.count(name) > 1})
	for name in duplicates:
		print('listed twice: %s' % name)
	sys.exit(1 if bad or duplicates else 0)


if __name__ == '__main__':
	main()
