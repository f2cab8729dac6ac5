#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ (clang, ASan + UBSan) in
# build-fuzz/ and runs each for a fixed time, one after the other, on one
# core. Each run starts from a scratch copy of the committed seed corpus, so
# the corpus in the tree never grows.
#
#   scripts/fuzz.sh [seconds-per-target]     (default 10; CI runs 15)
#   scripts/fuzz.sh --long [max-seconds [executions]]
#
# The long mode runs each target until it has made EXECUTIONS executions
# (default 10000000) or MAX-SECONDS have passed (default 3600), whichever
# comes first, niced (nice -n 19) so that it can run beside other work. Run
# it in the background and pick targets with FUZZ_TARGETS to run one or two
# at a time, e.g.
#   FUZZ_TARGETS=fuzz_lx9_exports nohup scripts/fuzz.sh --long >fuzz-lx9.out 2>&1 &
#
# Environment:
#   FUZZ_TARGETS  targets to run (default: all)
#   FUZZ_JOBS     build parallelism (default 2)
#   BUILD_DIR     build directory (default build-fuzz)
#
# Prints executions and coverage per target and a summary table; exits
# non-zero when any target crashed, hung or ran out of memory. Crashing
# inputs are kept under $BUILD_DIR/artifacts/<target>/; replay one with
#   $BUILD_DIR/bin/<target> <file>   (LXFUZZ_CONSOLE=1 shows the library's output)
set -euo pipefail

usage() {
  echo "usage: $0 [seconds-per-target] | --long [max-seconds [executions]]" >&2
  exit 2
}
is_count() { [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -ge 1 ]; }
runs=-1
run_prefix=()
# One input running this long is a hang. A niced run on a busy machine can
# be held off the CPU for seconds: there it is a minute.
timeout=10
if [ "${1:-}" = "--long" ]; then
  seconds="${2:-3600}"
  runs="${3:-10000000}"
  is_count "$runs" || usage
  run_prefix=(nice -n 19)
  timeout=60
else
  seconds="${1:-10}"
fi
is_count "$seconds" || usage

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-fuzz}"
jobs="${FUZZ_JOBS:-2}"
targets=(${FUZZ_TARGETS:-fuzz_lx5_frame fuzz_lx5_exports fuzz_lx9_exports fuzz_lxsim_parser fuzz_spectra fuzz_host_line})
start_all=$(date +%s)

# --- toolchain: clang and its runtime libraries (libFuzzer, sanitizers) -----
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
apt_install() {
  echo "fuzz.sh: installing $*" >&2
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
}
need=()
command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1 || need+=(clang)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v make >/dev/null 2>&1 || command -v ninja >/dev/null 2>&1 || need+=(make)
if [ ${#need[@]} -gt 0 ]; then apt_install "${need[@]}"; fi
# The fuzzer runtime comes in a package of its own, named after clang's major
# version: probe for it by linking an empty fuzz target.
fuzzer_links() {
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null >/dev/null 2>&1
}
if ! fuzzer_links; then
  apt_install "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
  fuzzer_links || { echo "fuzz.sh: clang cannot link a fuzz target" >&2; exit 1; }
fi

# --- build ------------------------------------------------------------------
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DLX_FUZZ=ON -DLX_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
"${run_prefix[@]}" cmake --build "$build" -j"$jobs" --target "${targets[@]}"
build_done=$(date +%s)

# --- run --------------------------------------------------------------------
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
summary=()
failed=0
for t in "${targets[@]}"; do
  corpus="$scratch/$t"
  mkdir -p "$corpus" "$build/artifacts/$t"
  cp "$root/fuzz/corpus/$t/"* "$corpus/"
  log="$build/$t.log"
  if [ "$runs" -gt 0 ]; then echo "== $t: up to $runs executions or ${seconds} s"; else echo "== $t: ${seconds} s"; fi
  status=0
  t0=$(date +%s)
  # No other fuzzer runs meanwhile: one core. -runs=-1 means no limit on
  # executions.
  "${run_prefix[@]}" "$build/bin/$t" -max_total_time="$seconds" -runs="$runs" -timeout="$timeout" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" "$corpus" >"$log" 2>&1 || status=$?
  took=$(($(date +%s) - t0))
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  last="$(grep -E '^#[0-9]+' "$log" | tail -1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")"
  if [ "$status" -eq 0 ]; then
    result="ok"
  else
    result="FAILED (exit $status)"
    failed=1
    grep -E 'ERROR|check failed|SUMMARY|Test unit written|kept polling|timeout' "$log" | head -20 || true
  fi
  echo "   ${took} s, executions ${execs:-?}, cov ${cov:-?}, ft ${ft:-?}, corpus ${corp:-?} inputs: $result (log: $log)"
  summary+=("| $t | ${took} s | ${execs:-?} | ${cov:-?} | ${ft:-?} | $result |")
done

end_all=$(date +%s)
echo
echo "| Target | Run | Executions | cov | ft | Result |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${summary[@]}"
echo
echo "build $((build_done - start_all)) s, fuzzing $((end_all - build_done)) s, total $((end_all - start_all)) s"
if [ "$failed" -ne 0 ]; then
  echo "fuzz.sh: a target failed; crashing inputs are under $build/artifacts/" >&2
  exit 1
fi
