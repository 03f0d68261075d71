#!/bin/sh
# docs/cli.md is the tool's help as it is now: written again from the built
# tool, it must be the committed page.
# Usage: cli_reference_test.sh PAVISTO_ALL SOURCE_DIR BUILD_DIR WORK
set -eu
tool=$1 source=$2 build=$3 work=$4
mkdir -p "$work"
"$tool" __generate markdown "$work/cli.md"
if ! diff -u "$source/docs/cli.md" "$work/cli.md" >"$work/cli.diff"; then
  head -40 "$work/cli.diff"
  echo "FAIL: docs/cli.md differs from the tool's help (an option was added or changed)."
  echo "Write it again with: cmake --build $build --target pavisto_cli_reference"
  echo "and commit docs/cli.md."
  exit 1
fi
echo "docs/cli.md is the tool's help"
