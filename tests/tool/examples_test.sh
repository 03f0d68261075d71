#!/bin/sh
# Every example of pavisto's help runs as printed, in an empty folder, with
# the built pavisto first on the PATH: the test sound and the SOFA export
# first, since other examples read them.
# Usage: examples_test.sh PAVISTO WORK
set -eu
tool=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
PATH=$(dirname "$tool"):$PATH
export PATH
"$tool" __generate examples >examples.txt
{ grep '^pavisto generate ' examples.txt; grep '^pavisto export ' examples.txt; grep -v '^pavisto generate \|^pavisto export ' examples.txt; } >ordered.txt
[ "$(sort ordered.txt)" = "$(sort examples.txt)" ] || { echo "FAIL: examples lost in ordering"; exit 1; }
count=0
while IFS= read -r example; do
  if ! sh -c "$example" >output.txt 2>&1 </dev/null; then
    echo "FAIL: $example"
    cat output.txt
    exit 1
  fi
  count=$((count + 1))
done <ordered.txt
echo "$count examples ran"
