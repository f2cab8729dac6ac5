#!/usr/bin/env bash
# The main job on any machine: installs what the build needs and nothing more
# (scripts/setup.sh demo: no Tango, HDF5, Mono or browser), builds every
# program and library that can be built with it (what cmake --install puts in
# place; no tests), starts the emulator on a pseudo-terminal and runs the
# console tool against it.
# SPECTRA=N sets how many spectra it acquires (default 20; 0 = until Ctrl-C).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh demo
# A new tree without the tests (GoogleTest is not installed for the demo); a
# tree that exists keeps its settings (scripts/test.sh's keeps its tests).
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build >/dev/null
else
  cmake -S . -B build -G Ninja -DLX_BUILD_TESTS=OFF >/dev/null
fi
cmake --build build --target deliverables

dir=$(mktemp -d /tmp/lx5-demo-XXXXXX)
port="$dir/lx5"
./build/bin/lxsim --link "$port" --quiet >/dev/null &
sim=$!
cleanup() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for _ in $(seq 100); do [ -e "$port" ] && break; sleep 0.05; done

spectra=${SPECTRA:-20}
if [ "$spectra" -gt 0 ]; then
  ./build/bin/lx5test "$port" --spectra "$spectra"
else
  ./build/bin/lx5test "$port"
fi
