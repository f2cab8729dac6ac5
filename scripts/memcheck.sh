#!/usr/bin/env bash
# The unit suite under valgrind's memcheck, on a normal build (no sanitizers:
# they do not mix with valgrind). Every binary must end with no memcheck error
# and no leak (--error-exitcode=1 --leak-check=full --errors-for-leak-kinds
# definite,indirect), and its own tests must pass.
#
#   scripts/memcheck.sh [BUILD_DIR]        (default build-memcheck)
#
# Left out, because they run in real time against a pseudo-terminal or a
# separate process and their timing checks do not hold at valgrind's pace:
# the end-to-end tests (console_e2e_tests), the emulator program tests
# (lxsim_tests LxsimProgram.*), the pseudo-terminal port tests
# (serialport_tests PtyPortTest.*) and the soak (lx_soak). The emulator's
# device, fault and spectrum tests and the serial layer's other tests do run.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v valgrind >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -q valgrind
fi

build=${1:-build-memcheck}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLX_SANITIZE=OFF >/dev/null
cmake --build "$build" -j2 --target common_tests lx5_tests lx9_tests lx5_c_api_test lx9_c_api_test handles_tests \
  lxsim_tests serialport_tests

bin="$build/bin"
lib="$build/lib"
# binary, then its arguments
runs=(
  "common_tests"
  "lx5_tests"
  "lx9_tests"
  "lx5_c_api_test $lib/libtamsel_lx5lib.so"
  "lx9_c_api_test $lib/liblx9lib.so"
  "handles_tests"
  "lxsim_tests --gtest_filter=-LxsimProgram.*"
  "serialport_tests --gtest_filter=-PtyPortTest.*"
)

failed=0
for run in "${runs[@]}"; do
  set -- $run
  name=$1
  shift
  log="$build/memcheck-$name.log"
  start=$(date +%s)
  if valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
       --log-file="$log" "$bin/$name" "$@" >"$build/memcheck-$name.out" 2>&1; then
    result=clean
  else
    result="FAILED (see $log and $build/memcheck-$name.out)"
    failed=1
  fi
  summary=$(grep -h "ERROR SUMMARY" "$log" | tail -1 | sed 's/^==[0-9]*== //')
  echo "$name: $result, $((  $(date +%s) - start )) s; $summary"
done
exit $failed
