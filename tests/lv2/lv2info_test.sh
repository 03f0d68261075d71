#!/bin/sh
# lv2info <uri> with LV2_PATH set by the caller: it must succeed, print
# nothing on stderr, and list the plugin's 36 ports and both presets.
set -u
lv2info=$1 uri=$2 work=$3
mkdir -p "$work"
if ! "$lv2info" "$uri" >"$work/out" 2>"$work/err"; then
  echo "lv2info failed"; cat "$work/out" "$work/err"; exit 1
fi
if [ -s "$work/err" ]; then
  echo "lv2info reported:"; cat "$work/err"; exit 1
fi
fail=0
for want in "Name:              Pavisto binaural panner" "Has latency:       yes, reported by port 12" \
    "http://lv2plug.in/ns/ext/worker#schedule" \
    "http://lv2plug.in/ns/ext/worker#interface" "http://lv2plug.in/ns/ext/state#interface" "Wide head" "Narrow head" "Port 12:" "Port 23:" "Port 24:"; do
  grep -qF "$want" "$work/out" || { echo "missing: $want"; fail=1; }
done
ports=$(grep -c '^	Port [0-9]*:' "$work/out")
[ "$ports" -eq 36 ] || { echo "ports: $ports, not 36"; fail=1; }
[ $fail -eq 0 ] || cat "$work/out"
exit $fail
