#!/bin/sh
# The Debian packages of a build (cpack -G DEB, cmake/PavistoPackage.cmake):
# - made from the build as it stands (nothing is compiled again);
# - their contents: the library with its SONAME, shlibs, symbols and ldconfig
#   trigger; the development files; the tool with its manual page and bash
#   completion; the LV2 bundles under /usr/lib/lv2; the Python module; each
#   with its copyright (the licence and the data attribution) and changelog;
#   dependencies between them and from dpkg-shlibdeps;
# - lintian reports no error;
# - where the test runs as root and none of them is installed yet: installed
#   with apt-get, /usr/bin/pavisto --version, the module and pkg-config run,
#   and removed again. Whatever happens on the way, what this test installed
#   is purged when it ends (PAVISTO_DEB_TEST_NO_INSTALL=1 leaves this out).
# Usage: deb_test.sh BUILD WORK VERSION
set -eu
build=$1
work=$2
version=$3
major=${version%%.*}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >cpack.log 2>&1 ||
  { tail -40 cpack.log; fail "cpack -G DEB"; }

# An install rule without a component installs into no package.
cmake --install "$build" --component Unspecified --prefix "$work/unspecified" >unspecified.log 2>&1 ||
  { cat unspecified.log; fail "cmake --install --component Unspecified"; }
if [ -d "$work/unspecified" ] && [ -n "$(find "$work/unspecified" ! -type d)" ]; then
  find "$work/unspecified" ! -type d
  fail "these files are installed by a rule with no COMPONENT (lib, dev, tool, lv2, python): they are in no package"
fi

packages="libpavisto$major libpavisto-dev pavisto"
[ -d "$build/lv2/pavisto.lv2" ] && packages="$packages pavisto-lv2"
ls "$build"/python/pavisto/_pavisto*.so >/dev/null 2>&1 && packages="$packages python3-pavisto"
arch=$(dpkg --print-architecture)
debs=""
for package in $packages; do
  deb=${package}_${version}_$arch.deb
  [ -f "$deb" ] || fail "no package $deb (made: $(ls ./*.deb 2>/dev/null | tr '\n' ' '))"
  debs="$debs ./$deb"
  dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$package.files"
  dpkg-deb -e "$deb" "$package.control"
  for doc in copyright changelog.gz; do
    grep -qx "/usr/share/doc/$package/$doc" "$package.files" || fail "$package has no /usr/share/doc/$package/$doc"
  done
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright" >"$package.copyright"
  for text in "License: Expat" "Permission is hereby granted" "MIT Media Lab KEMAR" "Gardner and K. D. Martin" \
    "HUTUBS" "Attribution 4.0 International Public License"; do
    grep -q "$text" "$package.copyright" || fail "$package's copyright lacks: $text"
  done
done

# has PACKAGE PATH...: the package holds each path.
has() {
  package=$1
  shift
  for path in "$@"; do
    grep -qx "$path" "$package.files" || fail "$package lacks $path"
  done
}
# depends PACKAGE TEXT...: its Depends field names each.
depends() {
  package=$1
  shift
  field=$(dpkg-deb -f "${package}_${version}_$arch.deb" Depends)
  for text in "$@"; do
    case ", $field," in
      *", $text"*) ;;
      *) fail "$package depends on '$field', not on $text" ;;
    esac
  done
}

lib=libpavisto$major
libdir=$(sed -n 's|^\(/usr/lib.*\)/libpavisto\.so\.[0-9]*$|\1|p' $lib.files | head -1)
[ -n "$libdir" ] || fail "$lib holds no libpavisto.so.$major"
has $lib "$libdir/libpavisto.so.$version" "$libdir/libpavisto.so.$major"
dpkg-deb -x $lib*.deb lib-root
soname=$(readelf -d "lib-root$libdir/libpavisto.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libpavisto.so.$major" ] || fail "SONAME '$soname'"
grep -qx "libpavisto $major $lib (>= $version)" $lib.control/shlibs || fail "shlibs: $(cat $lib.control/shlibs)"
grep -q "^ CreatePavisto@Base " $lib.control/symbols || fail "symbols: $(cat $lib.control/symbols)"
grep -qx "activate-noawait ldconfig" $lib.control/triggers || fail "no ldconfig trigger"
depends $lib "libc6"

has libpavisto-dev /usr/include/pavisto.h /usr/include/pavisto_render.h /usr/include/pavisto_ambisonics.h \
  "$libdir/libpavisto.so" "$libdir/libpavisto_render.a" "$libdir/pkgconfig/pavisto.pc" \
  "$libdir/pkgconfig/pavisto-render.pc" "$libdir/cmake/Pavisto/PavistoConfig.cmake"
depends libpavisto-dev "$lib (= $version)"

has pavisto /usr/bin/pavisto /usr/bin/pavisto-all /usr/share/man/man1/pavisto.1.gz \
  /usr/share/bash-completion/completions/pavisto
depends pavisto "$lib (= $version)" libsndfile1 libsamplerate0 libnetcdf

case " $packages " in
  *" pavisto-lv2 "*)
    has pavisto-lv2 /usr/lib/lv2/pavisto.lv2/pavisto_lv2.so /usr/lib/lv2/pavisto.lv2/manifest.ttl \
      /usr/lib/lv2/pavisto.lv2/pavisto.ttl
    depends pavisto-lv2 liblo ;;
esac
case " $packages " in
  *" python3-pavisto "*)
    grep -q '^/usr/lib/python3/dist-packages/pavisto/_pavisto.*\.so$' python3-pavisto.files ||
      fail "python3-pavisto has no compiled module in /usr/lib/python3/dist-packages/pavisto"
    has python3-pavisto /usr/lib/python3/dist-packages/pavisto/__init__.py
    depends python3-pavisto "$lib (= $version)" python3-numpy ;;
esac
echo "packages:$debs"

if command -v lintian >/dev/null 2>&1; then
  # As root lintian says it would rather not be; that note is no finding.
  status=0
  lintian --no-cfg --fail-on error $debs >lintian.log 2>&1 || status=$?
  grep -v "running with root privileges" lintian.log || true
  [ "$status" -eq 0 ] || fail "lintian reports errors"
  echo "lintian: no errors ($(grep -c '^W:' lintian.log) warnings)"
else
  echo "lintian is not installed: the packages are not checked by it"
fi

# ---- installed and removed, where this test may
if [ "$(id -u)" -ne 0 ] || [ "${PAVISTO_DEB_TEST_NO_INSTALL:-0}" = 1 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "not installed (needs root and apt-get)"
  exit 0
fi
for package in $packages; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    echo "$package is installed on this system already: the packages are not installed here"
    exit 0
  fi
done
[ -e /usr/bin/pavisto ] && { echo "/usr/bin/pavisto exists: the packages are not installed here"; exit 0; }

installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive dpkg --purge $packages >purge.log 2>&1 ||
      { cat purge.log; echo "FAIL: could not purge $packages" >&2; }
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
installed=1
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=120 \
  $debs </dev/null >apt-install.log 2>&1 || { tail -30 apt-install.log; fail "apt-get install"; }

first=$(env -i PATH=/usr/bin:/bin /usr/bin/pavisto --version | head -1)
case $first in
  "pavisto $version (commit "*) ;;
  *) fail "/usr/bin/pavisto --version: $first" ;;
esac
echo "installed: $first"
env -i PATH=/usr/bin:/bin /usr/bin/pavisto filter 30 12 >/dev/null || fail "/usr/bin/pavisto filter"
[ "$(env -i PATH=/usr/bin:/bin pkg-config --modversion pavisto)" = "$version" ] || fail "pkg-config pavisto"
case " $packages " in
  *" python3-pavisto "*)
    [ "$(cd / && env -i PATH=/usr/bin:/bin python3 -c 'import pavisto; print(pavisto.__version__)')" = "$version" ] ||
      fail "the installed module's __version__" ;;
esac
man -w pavisto >/dev/null || fail "man pavisto finds no page"

# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=120 $packages </dev/null >apt-purge.log 2>&1 ||
  { tail -30 apt-purge.log; fail "apt-get purge"; }
installed=0
[ ! -e /usr/bin/pavisto ] || fail "/usr/bin/pavisto is left after the purge"
[ ! -e "$libdir/libpavisto.so.$major" ] || fail "the library is left after the purge"
echo "installed, run and removed"
