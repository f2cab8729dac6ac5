#!/usr/bin/env bash
# All performance figures in one run:
#  1. in-process costs of both libraries beside their lower bounds;
#  2. lx5test against lxsim at 921600 baud, spectra per second against the
#     wire-and-exposure limit and CPU per spectrum, at several exposures
#     (the plot goes to docs/performance-exposure.svg); then, at exposure 1
#     and interleaved with lx5test, the acquisition layer's stream (a C
#     program over lxstation) and Python's stream on the layer;
#  3. the LX9 link beside libmodbus on the same emulated line;
#  4. when the Windows build exists (scripts/windows.sh), lx5test.exe under
#     Wine against the same emulator on COM24, at exposures 0 and 200.
# Installs what is missing (through sudo when not root); without libmodbus
# part 3 measures the LX9 link alone.
#
# A build directory that does not exist yet is configured as a Release tree
# with the benchmarks and without the tests; one that exists keeps its
# settings, with the benchmarks switched on.
#
# --quick: every part once and briefly (a few seconds), to see that the
# script and the benchmarks still run: one repetition, exposures 0 and 200
# only, no Wine part, the plot and the results into the build directory
# (bench-quick.svg, bench-quick.md). Its figures are not the tables'
# figures. scripts/test.sh runs it on its g++ tree.
#
# Every target is printed as "target: ... met", "MISSED" or "MISSED, more
# than 2x off" (a figure more than twice off its target: above twice a
# ceiling, below half a floor). A plain miss is within the spread between
# runs and machines and only printed; a far one is a regression, and
# --quick then exits with status 1 once every part has run.
#
# Environment: BUILD_DIR (default build-bench), BENCH_REPEAT (default 5),
# BENCH_SECONDS (length of each end-to-end loop, default 4),
# BENCH_EXPOSURES (default 0,50,100,200,500), SVG (default
# docs/performance-exposure.svg).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: bash scripts/bench.sh [--quick]" >&2; exit 2 ;;
esac

build=${BUILD_DIR:-build-bench}
if ((quick)); then
  repeat=${BENCH_REPEAT:-1}
  seconds=${BENCH_SECONDS:-0.5}
  exposures=${BENCH_EXPOSURES:-0,200}
  svg=${SVG:-$build/bench-quick.svg}
  results="$build/bench-quick.md"
  min_time=(--benchmark_min_time=0.01)
  exchanges=50
else
  repeat=${BENCH_REPEAT:-5}
  seconds=${BENCH_SECONDS:-4}
  exposures=${BENCH_EXPOSURES:-0,50,100,200,500}
  svg=${SVG:-docs/performance-exposure.svg}
  results="$build/bench-results.md"
  min_time=()
  exchanges=500
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in cmake ninja-build g++ pkg-config libbenchmark-dev python3; do installed "$p" || missing+=("$p"); done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if ! installed libmodbus-dev; then
  echo "installing: libmodbus-dev (for the LX9 comparison only)"
  { $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends libmodbus-dev; } ||
    echo "libmodbus-dev could not be installed: the LX9 comparison is skipped"
fi

if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DLX_BUILD_BENCH=ON >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLX_BUILD_TESTS=OFF -DLX_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" -j2 --target lx_inprocess_bench lx_endtoend_bench lx_lx9_modbus_bench lx5test lxsim \
  lx_station_stream_bench lxstation lxspectra lxports >/dev/null
bin="$build/bin"

{
  echo "# Benchmark run $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "- machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
  echo "- load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- compiler: $(c++ --version | head -1)"
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  echo "- build: $build, ${type:-default build type}"
  if ((quick)); then echo "- quick run (--quick): every part once, briefly; not figures for the tables"; fi
  echo
} | tee "$results"
load=$(cut -d' ' -f1 /proc/loadavg)
if awk -v l="$load" 'BEGIN { exit !(l > 0.5) }'; then
  echo "warning: load average $load is above 0.5; other work on the machine skews these figures" | tee -a "$results"
  echo | tee -a "$results"
fi

echo "## In-process (median CPU time of $repeat repetitions)" | tee -a "$results"
echo | tee -a "$results"
json="$build/inprocess.json"
"$bin/lx_inprocess_bench" --benchmark_repetitions="$repeat" --benchmark_report_aggregates_only=true "${min_time[@]}" \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null
python3 - "$json" <<'EOF' | tee -a "$results"
import json, sys
benchmarks = json.load(open(sys.argv[1]))["benchmarks"]
# One repetition (--quick) has no aggregates: its single runs stand in.
runs = ({b["run_name"]: b for b in benchmarks if b.get("aggregate_name") == "median"} or
        {b["run_name"]: b for b in benchmarks if b.get("run_type") == "iteration"})
def ns(b):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["cpu_time"] * scale
labels = {
    "BM_Lx5Checksum": ("LX5 checksum, 1024 bytes", "table-driven loop"),
    "BM_Lx9Checksum": ("LX9 checksum, 1024 bytes", "table-driven loop"),
    "BM_Lx5ReplyCheck": ("LX5 reply check, 1031-byte frame", "copy + checksum"),
    "BM_Lx9ReplyCheck": ("LX9 reply check, 4102-byte block", "copy + checksum"),
    "BM_Lx5SpectrumTransaction": ("LX5 spectrum transaction (LX5GetData)", "copy + checksum"),
    "BM_Lx9SpectrumExchange": ("LX9 spectrum exchange (LX9GetData)", "copy + checksum"),
    "BM_PeakSearch": ("peak search, 2048 samples", "plain copy"),
    "BM_SpectraWavelengths": ("wavelength axis, 2048 pixels", "bare cubic pass"),
    "BM_SpectraAverage": ("running average, one scan of 2048", "bare summing pass"),
    "BM_SpectraBoxcar": ("boxcar w=5, 2048 samples", "bare running sum"),
    "BM_SpectraDark": ("dark subtraction, 2048 samples", "bare subtraction pass"),
    "BM_SpectraTransmittance": ("transmittance, 2048 samples", "bare ratio pass"),
    "BM_SpectraAbsorbance": ("absorbance, 2048 samples", "bare -log10 pass"),
    "BM_SpectraSaturation": ("saturation, 2048 samples", "bare counting pass"),
    "BM_SpectraPeaks": ("peak list, 2048 samples", "bare local-maximum pass"),
}
print("| work | library (ns) | per byte (ns) | lower bound | bound (ns) | ratio |")
print("|---|---:|---:|---|---:|---:|")
ratios = {}
for name, (what, bound) in labels.items():
    if name not in runs or name + "_Bound" not in runs:
        continue
    lib, low = runs[name], runs[name + "_Bound"]
    per_byte = 1e9 / lib["bytes_per_second"] if lib.get("bytes_per_second") else float("nan")
    ratios[name] = ns(lib) / ns(low)
    print(f"| {what} | {ns(lib):.0f} | {per_byte:.2f} | {bound} | {ns(low):.0f} | {ratios[name]:.2f} |")
print()
if len(ratios) != len(labels):
    sys.exit("missing from the in-process benchmark: " + ", ".join(sorted(set(labels) - set(ratios))))
def verdict(figure, ceiling):
    # As bench/target_verdict.h: more than twice the ceiling is a far miss.
    return "met" if figure <= ceiling else "MISSED, more than 2x off" if figure > 2 * ceiling else "MISSED"
r = ratios.get("BM_Lx5SpectrumTransaction")
if r is not None:
    print(f"target: LX5 spectrum transaction within 3x of copy + checksum: {r:.2f}x {verdict(r, 3)}")
spectra = {k: v for k, v in ratios.items() if k.startswith("BM_Spectra")}
if spectra:
    worst = max(spectra, key=spectra.get)
    print(f"target: each processing operation within 3x of its bare pass: worst {labels[worst][0]} "
          f"{spectra[worst]:.2f}x {verdict(spectra[worst], 3)}")
plain = runs.get("BM_SpectraPlainPass")
if plain:
    print(f"for scale: a plain pass over 2048 samples (read, convert, store) takes {ns(plain):.0f} ns")
print()
EOF

echo "## End to end: lx5test against lxsim at 921600 baud (median of $repeat)" | tee -a "$results"
echo | tee -a "$results"
mkdir -p "$(dirname "$svg")"
# Python finds the libraries of this tree through LXSENSORS_LIB_DIR. The
# interpreter is named by its own path: a `python3` that is a shell wrapper
# (a version manager's) would add its own start-up, dozens of processes and
# half a second of CPU that varies from run to run, to every Python run.
python=$(python3 -c 'import sys; print(sys.executable)')
LXSENSORS_LIB_DIR="$(cd "$build/lib" && pwd)" "$bin/lx_endtoend_bench" --lx5test "$bin/lx5test" --lxsim "$bin/lxsim" \
  --exposures "$exposures" --seconds "$seconds" --repeat "$repeat" --svg "$svg" \
  --host "lxstation stream=$bin/lx_station_stream_bench" --host "lxstation pull=$bin/lx_station_stream_bench --pull" \
  --host "Python stream=$python bench/python_stream_bench.py" \
  --host-relative "lxstation stream=1.5:lx5test" --host-relative "lxstation pull=2:lx5test" \
  --host-relative "Python stream=2:lxstation stream" --host-exposure 1 | tee -a "$results"
echo | tee -a "$results"
echo "plot: $svg" | tee -a "$results"
echo | tee -a "$results"

echo "## LX9 link beside libmodbus, same emulated line (medians over $repeat rounds)" | tee -a "$results"
echo | tee -a "$results"
"$bin/lx_lx9_modbus_bench" --lxsim "$bin/lxsim" --exchanges "$exchanges" --rounds "$repeat" | tee -a "$results"
echo | tee -a "$results"
# --- cancel latency (bench/cancel_bench.cpp) ---
# How fast a handle's call ends when cancelled from another thread or when its
# line goes, over the in-process line on the real clock, beside a bare thread
# that polls a flag in the same sleeps; median and maximum over the rounds
# (BENCH_CANCEL_ROUNDS, default 20, 3 with --quick).
cmake --build "$build" -j2 --target lx_cancel_bench >/dev/null
if ((quick)); then cancel_rounds=${BENCH_CANCEL_ROUNDS:-3}; else cancel_rounds=${BENCH_CANCEL_ROUNDS:-20}; fi
echo "## Cancel latency: a handle's call stopped from outside (median and max over $cancel_rounds rounds)" |
  tee -a "$results"
echo | tee -a "$results"
"$bin/lx_cancel_bench" --rounds "$cancel_rounds" | tee -a "$results"
echo | tee -a "$results"
# --- end of cancel latency ---
if ((!quick)) && [ -x build-windows/bin/lx5test.exe ] && [ -x /usr/lib/wine/wine64 ]; then
  echo "## End to end under Wine: lx5test.exe against lxsim on COM24 (median of $repeat; CPU includes the Wine server)" |
    tee -a "$results"
  echo | tee -a "$results"
  export WINEPREFIX=$PWD/build-windows/wine
  /usr/lib/wine/wineserver -f -p >/dev/null 2>&1 </dev/null &
  server=$!
  "$bin/lx_endtoend_bench" --lx5test build-windows/bin/lx5test.exe --lxsim "$bin/lxsim" --exposures 0,200 \
    --seconds "$seconds" --repeat "$repeat" --wine scripts/wine-run.sh --wineserver "$server" | tee -a "$results"
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  wait "$server" || true
  echo | tee -a "$results"
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results"
echo "results: $results"
if ((quick)) && grep -q "MISSED, more than 2x off" "$results"; then
  echo "bench.sh --quick: a figure more than 2x off its target (a regression, not noise):" >&2
  grep "MISSED, more than 2x off" "$results" >&2
  exit 1
fi
