#!/usr/bin/env bash
# Installs what is missing (Debian) of what the library and the tool need,
# nothing for the tests, builds the tool, and runs a demo of it: designs all
# six filter tables, then renders a test sound circling the listener once,
# moving smoothly, to out/demo.wav.
# The build is whole: everything it configures is built (the library, the
# tool, the LV2 plugin, and the Python module where pybind11 is installed),
# so `cmake --install <build folder>` installs a working set.
# Usage: bash scripts/demo.sh [build folder, default build] [output folder, default out]
# (CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs, default one per core.)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-"$here/build"}
out=${2:-"$here/out"}
source "$here/scripts/deps.sh"
pavisto_install_deps main
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
# The test suites and benchmarks are left out: they need GoogleTest and
# Google Benchmark, which the main job does not install.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPAVISTO_BUILD_TESTS=OFF -DPAVISTO_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs"
tool="$build/tools/pavisto/pavisto"
mkdir -p "$out"

echo
echo "== pavisto design --all-tables"
"$tool" design --all-tables

echo
echo "== pavisto generate: 4 s of pink noise bursts"
"$tool" generate "$out/demo-source.wav" --signal bursts --duration 4

echo
echo "== pavisto render: the bursts circle the listener once (front, right, behind, left, front)"
echo "   passing above ear level on the right and below it on the left; directions between grid"
echo "   points are interpolated, so the source moves smoothly; normalised to peak at -1 dBFS"
"$tool" render "$out/demo-source.wav" "$out/demo.wav" \
  --path "0:0:0,1:90:30,2:180:0,3:-90:-20,4:0:0" --normalize

echo
echo "wrote $out/demo.wav (binaural stereo, left ear first: listen on headphones)"
echo "and its mono source $out/demo-source.wav"
