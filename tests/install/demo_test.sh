#!/bin/sh
# scripts/demo.sh builds a whole build: run into a fresh folder, it renders
# its demo, every plugin bundle and Python package folder it made holds its
# binary, and `cmake --install` of that build succeeds and installs a tool
# that runs. (CMAKE_*_COMPILER_LAUNCHER and CMAKE_BUILD_PARALLEL_LEVEL from
# the environment reach its build.)
# Usage: demo_test.sh SOURCE_DIR WORK
set -eu
source=$1
work=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
build=$work/build
bash "$source/scripts/demo.sh" "$build" "$work/out" >"$work/demo.log" 2>&1 ||
  { tail -40 "$work/demo.log"; fail "scripts/demo.sh"; }
[ -s "$work/out/demo.wav" ] || fail "the demo wrote no out/demo.wav"

# What the build made is complete: a bundle without its module would be
# listed by hosts and fail to load, a package without its compiled part
# would fail to import.
if [ -d "$build/lv2" ]; then
  for bundle in "$build"/lv2/*.lv2; do
    ls "$bundle"/*.so >/dev/null 2>&1 || fail "$(basename "$bundle") has no plugin module"
  done
fi
if [ -d "$build/python/pavisto" ]; then
  ls "$build"/python/pavisto/_pavisto*.so >/dev/null 2>&1 || fail "python/pavisto has no compiled module"
fi

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { tail -20 "$work/install.log"; fail "cmake --install of the demo's build"; }
env -u LD_LIBRARY_PATH "$work/prefix/bin/pavisto" --version >/dev/null || fail "the installed pavisto --version"
env -u LD_LIBRARY_PATH "$work/prefix/bin/pavisto" filter 30 12 >/dev/null || fail "the installed pavisto filter"
env -u LD_LIBRARY_PATH "$work/prefix/bin/pavisto" generate "$work/out/check.wav" --duration 0.2 -q ||
  fail "the installed pavisto-all (generate)"
echo "the demo's build is whole and installs: $(ls "$build/lv2" 2>/dev/null | tr '\n' ' ')$(ls -d "$build/python/pavisto" 2>/dev/null)"
