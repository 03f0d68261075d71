#!/usr/bin/env bash
# The listening page's tests, after the native build: builds the page in
# WebAssembly (scripts/web.sh --build-only), then
#  - runs the browser test (page_test.mjs) in Debian's headless Chromium
#    against the native tool of the build, on a phone's screen and a
#    desktop's too, and saves their screenshots (docs/web-page*.png are
#    copies of them);
#  - designs all six tables at two settings in WebAssembly under Node and
#    compares every tap and delay with the Linux library's, which must be
#    identical.
# Installs Chromium with apt-get and the test's node packages with npm (from
# the committed lock file) when they are missing.
# usage: bash tests/web/run_web_tests.sh NATIVE_BUILD_FOLDER
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
native=$(cd "${1:?usage: run_web_tests.sh NATIVE_BUILD_FOLDER}" && pwd)
out="$native/web-tests"
mkdir -p "$out"

source "$here/scripts/deps.sh"
pavisto_install_packages "${pavisto_web_test_packages[@]}"
bash "$here/scripts/web.sh" --build-only

tests="$here/tests/web"
if ! cmp -s "$tests/package-lock.json" "$tests/node_modules/.package-lock.json" 2>/dev/null; then
  (cd "$tests" && npm ci --no-audit --no-fund --loglevel=error)
fi

echo "== browser test of the page"
node "$tests/page_test.mjs" "$here/web/dist" "$native/tools/pavisto/pavisto" "$out/page.png"

echo "== WebAssembly tables against the Linux library's"
NODE_PATH=/usr/share/nodejs node "$here/build/web/web/pavisto_table_dump_wasm.js" "$out/wasm.tables"
LD_LIBRARY_PATH="$native" "$native/tests/windows/pavisto_table_dump" "$out/linux.tables"
"$native/tests/windows/pavisto_table_dump" --compare "$out/linux.tables" "$out/wasm.tables" | tail -1
if ! cmp -s "$out/linux.tables" "$out/wasm.tables"; then
  echo "the WebAssembly build designs differently from the Linux library" >&2
  exit 1
fi
echo "WebAssembly and Linux tables are identical"
