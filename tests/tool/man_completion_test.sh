#!/bin/bash
# The generated manual page renders with man -l without warnings and has a
# section per command; the generated bash completion, sourced with
# bash-completion's helpers, completes commands, options, option values and
# file names by extension.
# Usage: man_completion_test.sh PAVISTO MAN_PAGE COMPLETION WORK
set -u
tool=$1 page=$2 completion=$3 work=$4
failed=0
fail() { echo "FAIL: $*"; failed=1; }
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

commands=$("$tool" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p')

# ---- the manual page
MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >man.txt 2>man-warnings.txt || fail "man -l exited $?"
[ -s man-warnings.txt ] && fail "man -l warns: $(head -5 man-warnings.txt)"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS "EXIT STATUS"; do
  grep -q "^$section" man.txt || fail "the manual page has no $section section"
done
for command in $commands; do
  grep -q "^   pavisto $command \[OPTIONS\]" man.txt || fail "the manual page has no section for $command"
done
# Options as the tool defines them, hyphens and all.
grep -q -- '--azimuth A' man.txt || fail "the manual page lacks render's --azimuth A"
grep -q -- '--sets FILE' man.txt || fail "the manual page lacks --sets FILE"

# ---- the completion
helpers=/usr/share/bash-completion/bash_completion
if [ ! -r "$helpers" ]; then
  echo "bash-completion is not installed: the completion is not tried"
  exit "$failed"
fi
touch song.wav take.FLAC notes.txt me.hrir head.sofa
mkdir folder
# complete LINE: what the completion offers for LINE, the cursor at its end.
complete_line() {
  bash --norc --noprofile -c '
    source "$1" >/dev/null 2>&1
    source "$2"
    COMP_LINE=$3
    COMP_POINT=${#COMP_LINE}
    read -r -a COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _pavisto pavisto "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' sh "$helpers" "$completion" "$1"
}
# expect LINE WORDS...: the completion of LINE is exactly WORDS.
expect() {
  line=$1; shift
  got=$(complete_line "$line" | tr '\n' ' ' | sed 's/ $//')
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$want" ] || fail "completing '$line': '$got', not '$want'"
}
expect "pavisto ren" render
expect "pavisto exp" export export-decoder
expect "pavisto --vers" --version
expect "pavisto render --azi" --azimuth
expect "pavisto design --all" --all-tables
expect "pavisto render --distance-model " inverse linear exponential none
expect "pavisto plot " response itd ild horizontal
expect "pavisto help " $commands
# File arguments by extension (folders too, to descend into).
expect "pavisto render " song.wav take.FLAC folder
expect "pavisto render song.wav " song.wav take.FLAC folder
expect "pavisto render song.wav out.wav --sets " me.hrir folder
expect "pavisto import " head.sofa folder
expect "pavisto import head.sofa -o " me.hrir folder
# A value is no positional: the file after --gain's value is IN.
expect "pavisto render --gain 3 " song.wav take.FLAC folder
expect "pavisto render --gain " 

[ "$failed" -eq 0 ] && echo "manual page and completion as expected"
exit "$failed"
