#!/usr/bin/env bash
# All tests on any machine: installs what is missing, then
#  0. the formatting of the C and C++ sources (scripts/format-check.sh,
#     a few seconds): a file that .clang-format would change fails the run;
#  1. g++, warnings as errors, the whole suite (with the Python package's
#     and the C# binding's tests, the latter under Mono), a short soak
#     through lxcapture, and a quick run of the benchmarks
#     (scripts/bench.sh --quick) on the same tree;
#     then lxtango against a real Tango database on this machine
#     (scripts/tango.sh starts MariaDB and the database, installing them
#     when missing, and stops them after; TANGO_HOST 127.0.0.1:10000), and
#     across hosts in network namespaces (scripts/tango-hosts.sh);
#  2. clang++ with ThreadSanitizer: several sensors driven in parallel, and
#     lxtango's device core;
#  3. clang++ with AddressSanitizer and UndefinedBehaviorSanitizer, warnings
#     as errors, the whole suite again;
#  4. the Windows build (mingw-w64) and its tests under Wine: scripts/windows.sh.
#
# --under-load: the same run with two busy processes beside it from start to
# end (each a shell loop that spins on a CPU), started here and ended on the
# way out however the run ends: the checks must hold on a busy machine. Not
# part of a plain run.
set -euo pipefail
cd "$(dirname "$0")/.."

under_load=0
case "${1:-}" in
  --under-load) under_load=1 ;;
  "") ;;
  *) echo "usage: bash scripts/test.sh [--under-load]" >&2; exit 2 ;;
esac

# What this run starts beside the tests, ended on the way out.
busy=()
tango_running=0
finish() {
  if ((tango_running)); then bash scripts/tango.sh stop || true; fi
  if ((${#busy[@]})); then
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM
if ((under_load)); then
  for _ in 1 2; do
    sh -c 'while :; do :; done' &
    busy+=("$!")
  done
  echo "== under load: two busy processes beside the whole run (${busy[*]})"
fi

bash scripts/setup.sh

echo "== formatting (.clang-format)"
bash scripts/format-check.sh

echo "== g++ build and tests"
cmake -S . -B build -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DLX_WERROR=ON -DLX_BUILD_TESTS=ON \
  >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j2

echo "== soak, short: one lxcapture series per model on the emulator with every fault at 1 %, every stamp accounted for"
# The full runs (10,000 spectra per model) are scripts/soak.sh --one-run;
# here silent stretches are rarer and shorter, so that it takes about a minute.
soak_began=$SECONDS
./build/bin/lx_soak --one-run --lx5-spectra 200 --lx9-spectra 200 --rate 0.01 --silence-rate 0.0025 --baud 921600
echo "soak stage: $((SECONDS - soak_began)) s"

echo "== benchmarks, quick run (figures in build/bench-quick.md)"
if ! BUILD_DIR=build bash scripts/bench.sh --quick >build/bench-quick.log 2>&1; then
  cat build/bench-quick.log
  exit 1
fi

if [ -x scripts/fuzz.sh ] || [ -f scripts/fuzz.sh ]; then
  echo "== fuzz smoke"
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}"
fi

echo "== Tango: lxtango's devices with a PyTango client, against a real Tango database"
if [ -x build/bin/lxtango ]; then
  tango_began=$SECONDS
  export TANGO_HOST=127.0.0.1:10000
  tango_running=1
  mkdir -p build/artefacts
  bash scripts/tango.sh start
  /usr/bin/python3 tests/lxtango/tango_test.py --lxtango build/bin/lxtango --layer-rate build/bin/lxtango_layer_rate \
    --figures build/artefacts/lxtango-figures.json --logs build/tango
  # Across hosts in network namespaces: a partition, either database server
  # stopped (77: skipped, not root).
  status=0
  bash scripts/tango-hosts.sh || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then exit "$status"; fi
  bash scripts/tango.sh stop
  tango_running=0
  unset TANGO_HOST
  echo "Tango stage: $((SECONDS - tango_began)) s (figures in build/artefacts/lxtango-figures.json)"
else
  echo "lxtango was not built (no libtango-dev): skipped"
fi

echo "== clang++ with ThreadSanitizer: sensor handles in parallel, the acquisition layer's stream and cancel"
cmake -S . -B build-tsan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLX_WERROR=ON \
  -DLX_TSAN=ON >/dev/null
cmake --build build-tsan --target handles_tests station_tests
./build-tsan/bin/handles_tests --gtest_brief=1
./build-tsan/bin/station_tests --gtest_brief=1
# lxtango's device core: its own thread, the requests' threads, events.
if grep -q "^LX_TANGO_FOUND:INTERNAL=1" build-tsan/CMakeCache.txt; then
  cmake --build build-tsan --target lxtango_tests
  ./build-tsan/bin/lxtango_tests --gtest_brief=1
fi

echo "== clang++ with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-san -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLX_WERROR=ON \
  -DLX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-san
ctest --test-dir build-san --output-on-failure

echo "== Windows: mingw-w64 build, tests under Wine"
bash scripts/windows.sh
