#!/bin/sh
# Uses a Windows package folder as a Windows host's project does: builds the
# hosts of tests/install/host with the cross compiler, finding the package
# with find_package, puts the packaged DLL beside them, runs them under wine,
# and compares what they print with the same host on the Linux library.
#   package_host_test.sh TOOLCHAIN PACKAGE WORK WINE_ARCH WINE_PREFIX LINUX_HOST
set -eu
toolchain=$1
package=$2
work=$3
wine_arch=$4
wine_prefix=$5
linux_host=$6
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
# Pavisto_DIR, since a cross build looks for packages in the sysroot only.
cmake -S "$here/../install/host" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DPavisto_DIR="$package/lib/cmake/Pavisto" -DCMAKE_BUILD_TYPE=Release >"$work.configure.log" 2>&1 ||
  { cat "$work.configure.log"; fail "find_package(Pavisto) from $package"; }
cmake --build "$work" >"$work.build.log" 2>&1 || { cat "$work.build.log"; fail "host build"; }
cp "$package/bin/pavisto.dll" "$work/"

expected=$("$linux_host")
echo "Linux: $expected"
for host in c_host cxx_host; do
  output=$(cd "$work" && sh "$here/wine_run.sh" "$wine_arch" "$wine_prefix" "$host.exe" | tr -d '\r') ||
    fail "$host.exe exited with $?"
  echo "$host.exe: $output"
  [ "$output" = "$expected" ] || fail "$host.exe printed '$output', the Linux host '$expected'"
done
