#!/usr/bin/env bash
# Builds the listening page (the library and the streaming renderer in
# WebAssembly, with Debian's emscripten) into web/dist and serves it on
# localhost. Installs emscripten with apt-get when it is missing.
#
#   bash scripts/web.sh                 build, then serve on http://127.0.0.1:8000/
#   bash scripts/web.sh --build-only    build into web/dist and exit
#   PAVISTO_WEB_PORT=9000 bash scripts/web.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_only=0
for arg in "$@"; do
  case "$arg" in
    --build-only) build_only=1 ;;
    -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "web.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

source "$here/scripts/deps.sh"
pavisto_install_packages "${pavisto_web_packages[@]}"

# Debian's emcc finds its JavaScript helpers (acorn and friends) through
# NODE_PATH, in the folder where Debian installs node modules.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
build="$here/build/web"
emcmake cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DPAVISTO_WEB_DIST="$here/web/dist" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
echo "page built in $here/web/dist"
((build_only)) && exit 0

port=${PAVISTO_WEB_PORT:-8000}
echo "serving http://127.0.0.1:$port/ (Ctrl-C stops); use headphones"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$here/web/dist"
