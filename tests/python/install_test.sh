#!/bin/sh
# Installs a build into a fresh prefix and imports the installed module:
#   install_test.sh PYTHON BUILD WORK PACKAGE_DIR
# PACKAGE_DIR is where the package goes, relative to the prefix. The module
# must load the installed library (not the build tree's) through its
# RUNPATH, also after the prefix is moved, and design what the build tree's
# module designs.
set -eu
python=$1
build=$2
work=$3
site=$4
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
unset LD_LIBRARY_PATH
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
check() {  # check PREFIX
  (cd "$work" && PYTHONPATH="$1/$site" "$python" -c '
import os, sys
import pavisto, pavisto.batch
prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(pavisto.__file__).startswith(prefix + "/"), pavisto.__file__
maps = open("/proc/self/maps").read().split()
libraries = {os.path.realpath(p) for p in maps if "/libpavisto.so" in p}
assert libraries and all(p.startswith(prefix + "/") for p in libraries), libraries
pair = pavisto.Designer(length=30).filter(30, 0, q14=True)
print(pair.left_delay, pair.right_delay, *pair.left.tolist(), *pair.right.tolist())
' "$1") || fail "the module installed in $1 does not import or design"
}
installed=$(check "$work/prefix")
expected=$(cd "$work" && PYTHONPATH="$build/python" "$python" -c '
import pavisto
pair = pavisto.Designer(length=30).filter(30, 0, q14=True)
print(pair.left_delay, pair.right_delay, *pair.left.tolist(), *pair.right.tolist())')
[ "$installed" = "$expected" ] || fail "the installed module designs '$installed', the build tree's '$expected'"
mv "$work/prefix" "$work/moved"
[ "$(check "$work/moved")" = "$expected" ] || fail "the module in a moved prefix designs another pair"
echo "installed Python module passed"
