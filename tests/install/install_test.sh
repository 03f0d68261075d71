#!/bin/sh
# Installs a build into a fresh prefix and uses it as a host would:
#   install_test.sh BUILD WORK VERSION
# - the installed files: the library with its SONAME and version links, the
#   header, pkg-config file, CMake package, LICENSE and NOTICE, the tool
#   with its manual page and bash completion,
#   the LV2 bundle;
# - a C and a C++ host built through pkg-config and through find_package,
#   all four run and printing the same filter pair;
# - a C host of the renderer built both ways (pavisto-render.pc,
#   find_package(Pavisto COMPONENTS render)), both run and printing the same;
# - the installed tool, run with no library path set, finds the installed
#   library (not the build tree's), also after the prefix is moved.
set -eu
build=$1
work=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
major=${version%%.*}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# The file the dynamic loader takes for libpavisto.so.MAJOR in program $1.
loaded_library() {
  path=$(ldd "$1" | sed -n "s/^[[:space:]]*libpavisto\.so\.$major => \([^ ]*\) .*/\1/p")
  [ -n "$path" ] || fail "$1 does not load libpavisto.so.$major"
  realpath "$path"
}

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
# A relative prefix, as a user may type it: the pkg-config file must still
# hold the absolute one.
(cd "$work" && cmake --install "$build" --prefix prefix >"$work/install.log")
echo "installed into $prefix:"
(cd "$prefix" && find . \( -type f -o -type l \) | sort)

lib=$prefix/lib
for file in include/pavisto.h lib/libpavisto.so.$version lib/pkgconfig/pavisto.pc \
  include/pavisto_render.h include/pavisto_ambisonics.h include/pavisto_headphone_eq.h lib/libpavisto_render.a lib/pkgconfig/pavisto-render.pc \
  lib/cmake/Pavisto/PavistoRenderTargets.cmake lib/cmake/Pavisto/PavistoConfig.cmake lib/cmake/Pavisto/PavistoConfigVersion.cmake \
  lib/cmake/Pavisto/PavistoTargets.cmake share/doc/pavisto/LICENSE share/doc/pavisto/NOTICE \
  bin/pavisto share/man/man1/pavisto.1.gz share/bash-completion/completions/pavisto; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ "$(readlink "$lib/libpavisto.so.$major")" = "libpavisto.so.$version" ] ||
  fail "libpavisto.so.$major does not link to libpavisto.so.$version"
[ "$(readlink "$lib/libpavisto.so")" = "libpavisto.so.$major" ] ||
  fail "libpavisto.so does not link to libpavisto.so.$major"
soname=$(readelf -d "$lib/libpavisto.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libpavisto.so.$major" ] || fail "SONAME is '$soname', not libpavisto.so.$major"
runpath=$(readelf -d "$prefix/bin/pavisto" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
# shellcheck disable=SC2016
[ "$runpath" = '$ORIGIN/../lib' ] || fail "tool RUNPATH is '$runpath', not \$ORIGIN/../lib"
readelf -d "$prefix/bin/pavisto" | grep -q '(RPATH)' && fail "tool has an RPATH as well as a RUNPATH"
cmp -s "$prefix/share/doc/pavisto/NOTICE" "$here/../../NOTICE" || fail "installed NOTICE differs"

# The LV2 bundle, where hosts look under the prefix: complete, needing no
# other Pavisto file, and read by lv2info from there.
if [ -d "$build/lv2/pavisto.lv2" ]; then
  bundle=$prefix/lib/lv2/pavisto.lv2
  for file in manifest.ttl pavisto.ttl presets.ttl pavisto_lv2.so; do
    [ -f "$bundle/$file" ] || fail "not installed: lib/lv2/pavisto.lv2/$file"
  done
  ldd "$bundle/pavisto_lv2.so" | grep -q libpavisto && fail "the LV2 module loads libpavisto"
  LV2_PATH=$prefix/lib/lv2 lv2info urn:pavisto:lv2:binaural-panner >"$work/lv2info.log" 2>&1 ||
    { cat "$work/lv2info.log"; fail "lv2info on the installed bundle"; }
  grep -qF "Binary:            file://$bundle/pavisto_lv2.so" "$work/lv2info.log" ||
    { cat "$work/lv2info.log"; fail "lv2info did not find the installed module"; }
  "$prefix/bin/pavisto-track-test" --help >/dev/null || fail "pavisto-track-test does not run"
fi

# pkg-config: the prefix it reports is the one installed into.
export PKG_CONFIG_PATH="$lib/pkgconfig"
[ "$(pkg-config --variable=prefix pavisto)" = "$prefix" ] ||
  fail "pavisto.pc prefix is '$(pkg-config --variable=prefix pavisto)', not $prefix"
[ "$(pkg-config --modversion pavisto)" = "$version" ] || fail "pavisto.pc version"
pc_libdir=$(pkg-config --variable=libdir pavisto)
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$work/c_host_pc" "$here/host/host.c" \
  $(pkg-config --cflags --libs pavisto) -Wl,-rpath,"$pc_libdir"
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Werror -o "$work/cxx_host_pc" "$here/host/host.cpp" \
  $(pkg-config --cflags --libs pavisto) -Wl,-rpath,"$pc_libdir"
[ "$(pkg-config --modversion pavisto-render)" = "$version" ] || fail "pavisto-render.pc version"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$work/c_render_host_pc" "$here/host/render_host.c" \
  $(pkg-config --cflags --libs pavisto-render) -Wl,-rpath,"$pc_libdir" ||
  fail "a C host of the renderer through pkg-config"
unset PKG_CONFIG_PATH

# find_package, from the prefix alone.
cmake -S "$here/host" -B "$work/host" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  >"$work/host-configure.log" || { cat "$work/host-configure.log"; fail "find_package(Pavisto)"; }
cmake --build "$work/host" >"$work/host-build.log" || { cat "$work/host-build.log"; fail "host build"; }
# A version this package does not promise is refused.
if cmake -S "$here/host" -B "$work/host-1" -DCMAKE_PREFIX_PATH="$prefix" -DPAVISTO_WANTED=1 \
  >"$work/host-1.log" 2>&1; then
  fail "find_package(Pavisto 1) accepted version $version"
fi

expected=""
for host in "$work/c_host_pc" "$work/cxx_host_pc" "$work/host/c_host" "$work/host/cxx_host"; do
  [ "$(loaded_library "$host")" = "$lib/libpavisto.so.$version" ] ||
    fail "$host loads $(loaded_library "$host"), not the installed library"
  output=$("$host") || fail "$host exited with $?"
  echo "$host: $output"
  [ -n "$output" ] || fail "$host printed nothing"
  [ -z "$expected" ] || [ "$output" = "$expected" ] || fail "$host printed '$output', others '$expected'"
  expected=$output
done

rendered=""
for host in "$work/c_render_host_pc" "$work/host/c_render_host"; do
  [ "$(loaded_library "$host")" = "$lib/libpavisto.so.$version" ] ||
    fail "$host loads $(loaded_library "$host"), not the installed library"
  output=$("$host") || fail "$host exited with $?"
  echo "$host: $output"
  case $output in "peaks left "*) ;; *) fail "$host printed '$output'" ;; esac
  [ -z "$rendered" ] || [ "$output" = "$rendered" ] || fail "$host printed '$output', the other '$rendered'"
  rendered=$output
done

# The tool: finds the installed library by its RUNPATH, and the result is the
# build tree's tool's.
[ "$(loaded_library "$prefix/bin/pavisto")" = "$lib/libpavisto.so.$version" ] ||
  fail "the tool loads $(loaded_library "$prefix/bin/pavisto"), not the installed library"
"$prefix/bin/pavisto" filter 30 0 >"$work/tool.txt" || fail "installed tool exited with $?"
"$build/tools/pavisto/pavisto" filter 30 0 >"$work/tool-build.txt"
cmp -s "$work/tool.txt" "$work/tool-build.txt" || fail "installed tool prints another pair"
moved=$work/moved
mv "$prefix" "$moved"
[ "$(loaded_library "$moved/bin/pavisto")" = "$moved/lib/libpavisto.so.$version" ] ||
  fail "the tool in a moved prefix loads $(loaded_library "$moved/bin/pavisto")"
"$moved/bin/pavisto" filter 30 0 >"$work/tool-moved.txt" || fail "tool in a moved prefix exited with $?"
cmp -s "$work/tool.txt" "$work/tool-moved.txt" || fail "tool in a moved prefix prints another pair"
echo "install test passed"
