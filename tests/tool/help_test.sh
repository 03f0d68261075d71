#!/bin/sh
# pavisto's help at the terminal: every help text wrapped to 80 columns where
# standard output is no terminal and to the terminal's width where it is one,
# broken only between words; a suggestion for a mistyped command or option;
# --version naming the build and the file libraries.
# Usage: help_test.sh PAVISTO
set -u
tool=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

commands=$("$tool" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "no commands in pavisto --help"

# Lines wider than $1 columns that hold more than one word are wrapped badly.
check_width() {
  width=$1 what=$2
  awk -v width="$width" -v what="$what" '
    length($0) > width && split($0, words, " ") > 1 { print "FAIL: " what ": " length($0) " columns: " $0; bad = 1 }
    END { exit bad }'
}
"$tool" --help | check_width 80 "pavisto --help" || failed=1
for command in $commands; do
  "$tool" "$command" --help | check_width 80 "pavisto $command --help" || failed=1
  "$tool" help "$command" | grep -q '^Examples:' || fail "pavisto help $command has no examples"
done

# Wrapping keeps every word whole: the words of render's help are those of
# its description, in order.
"$tool" render --help >render-help.txt
description=$("$tool" render --help | sed -n '1,/^$/p' | tr -s ' \n' '  ')
case $description in
  *"Renders IN to binaural stereo OUT (left ear first) at IN's own sample rate."*) ;;
  *) fail "render's description lost words when wrapped: $description" ;;
esac

# In a terminal 50 columns wide (script gives the tool one).
if command -v script >/dev/null 2>&1; then
  script -qec "stty cols 50; '$tool' render --help" /dev/null | tr -d '\r' | check_width 50 "render --help at 50 columns" || failed=1
  lines=$(script -qec "stty cols 50; '$tool' render --help" /dev/null | wc -l)
  [ "$lines" -gt "$(wc -l <render-help.txt)" ] || fail "render --help at 50 columns is no longer than at 80"
fi

# Mistypes: what is said, and the exit status 2 of bad usage.
check_hint() {
  expected=$1; shift
  status=0
  message=$("$tool" "$@" 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 2 ] || fail "pavisto $*: status $status, not 2"
  case $message in
    *"$expected"*) ;;
    *) fail "pavisto $*: '$message' does not say: $expected" ;;
  esac
}
check_hint "did you mean 'render'?" rendr in.wav out.wav
check_hint "did you mean 'filter'?" filtre 30 0
check_hint "did you mean 'export-decoder'?" export-decodr out.wav
check_hint "did you mean '--azimuth' for '--azimth'?" render in.wav out.wav --azimth 30
check_hint "did you mean '--length' for '--lenght'?" design --lenght 64
check_hint "did you mean '--all-tables' for '--all-table'?" design --all-table
check_hint "did you mean '--quiet' for '--quite'?" filter 0 0 --quite
check_hint "did you mean 'plot'?" help plott
check_hint "unknown command 'xyzzy' (" xyzzy
check_hint "not expected: --frobnicate (see pavisto render --help)" render in.wav out.wav --frobnicate

# --version: the version, the commit, the build type, the file libraries.
version=$("$tool" --version)
echo "$version" | head -1 | grep -Eq '^pavisto [0-9]+\.[0-9]+\.[0-9]+ \(commit [^ ,]+, [A-Za-z]+ build\)$' ||
  fail "pavisto --version first line: $(echo "$version" | head -1)"
echo "$version" | grep -Eq '^libsndfile [0-9.]+, libsamplerate [0-9.]+, libmysofa [0-9.]+, netCDF [0-9.]+$' ||
  fail "pavisto --version names no library versions: $version"

[ "$failed" -eq 0 ] && echo "help, suggestions and version as expected"
exit "$failed"
