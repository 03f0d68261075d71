#!/bin/sh
# pavisto runs design, filter and about without the libraries of the other
# commands: it loads the library and the C and C++ runtimes only, and hands
# the other commands to pavisto-all beside it.
# Usage: quick_commands_load.sh PAVISTO
set -eu
tool=$1
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for library in $needed; do
  case $library in
    libpavisto.so.*|libstdc++.so.*|libm.so.*|libgcc_s.so.*|libc.so.*) ;;
    libasan.so.*|libubsan.so.*) ;;  # a sanitizer build's runtimes
    *) echo "pavisto loads $library (needs: $needed)"; exit 1 ;;
  esac
done
[ -x "$(dirname "$tool")/pavisto-all" ] || { echo "no pavisto-all beside $tool"; exit 1; }
# A command of pavisto-all through pavisto: its exit status and its words.
status=0
"$tool" plot 2>/dev/null || status=$?
[ "$status" -eq 2 ] || { echo "pavisto plot without arguments: status $status, not 2"; exit 1; }
"$tool" --version | grep -q '^pavisto ' || { echo "pavisto --version"; exit 1; }
echo "pavisto loads: $needed"
