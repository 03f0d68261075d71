#!/bin/sh
# Runs Windows programs under wine, headless and in a private prefix.
#   wine_run.sh ARCH PREFIX init                create and boot the prefix once
#   wine_run.sh ARCH PREFIX PROGRAM [ARGS...]   run a program there, exit with its status
# ARCH is the prefix's wine architecture: win32 (32-bit programs) or win64.
# No display, no debug channels, no Mono or Gecko installers, no desktop menu
# entries written to HOME, no standard input.
set -eu
arch=$1
prefix=$2
shift 2
unset DISPLAY WAYLAND_DISPLAY
WINEPREFIX=$prefix
WINEARCH=$arch
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
HOME=${HOME:-$prefix}
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES HOME

if [ "$1" = init ]; then
  ready=$prefix/.pavisto-ready
  [ -f "$ready" ] && exit 0
  # A prefix left half-made by an interrupted boot is started afresh.
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  start=$(date +%s)
  wineboot --init </dev/null >/dev/null 2>&1
  wineserver --wait
  : >"$ready"
  echo "wine prefix $prefix ready in $(($(date +%s) - start)) s"
  exit 0
fi

# wine leaves its server and helper processes running for a few seconds after
# the program ends. They must not hold the test runner's pipes open, so the
# program's output goes through a file.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
wine "$@" </dev/null >"$log" 2>&1 || status=$?
cat "$log"
exit $status
