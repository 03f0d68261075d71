#!/bin/sh
# lv2_validate (sord_validate against the installed LV2 schemas) on every TTL
# file of the bundle: no error and no warning.
set -u
validate=$1 bundle=$2 work=$3
mkdir -p "$work"
"$validate" "$bundle"/*.ttl >"$work/out" 2>&1
grep -v '^Skipping file' "$work/out" >"$work/report"
if ! grep -q '^Found 0 errors' "$work/report" || grep -qi 'warning' "$work/report"; then
  cat "$work/report"
  exit 1
fi
tail -1 "$work/report"
