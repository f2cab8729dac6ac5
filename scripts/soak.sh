#!/usr/bin/env bash
# The long soak: thousands of stamped spectra from lxsim with every fault on
# (lx_soak; the short run is the CTest test soak.short). Figures go into
# docs/reliability.md.
#
#   scripts/soak.sh [--through HOST | --one-run] [LX5_SPECTRA [LX9_SPECTRA [RATE [SEED]]]]
#
# --one-run: the series of each model as one lxcapture run at exposure 1
# (lxsim started on a pseudo-terminal with --stamp --fault-all RATE at
# SOAK_BAUD, default 921600; lxcapture on that port), and every index from 1
# to the last delivered exactly once with a good stamp or named in a gap.
# HOST is who drives the emulator: `handles` (default: lx_soak itself through
# both libraries' handle interface, every call timed against its bound),
# `lxcapture` (run again and again, its time series checked spectrum by
# spectrum; both models) or `lx5test` (LX5 only; its exit status, wire output
# and time checked). Defaults: 10000 LX5 and 10000 LX9 spectra, each fault at
# 0.01 per reply, seed 1. Builds into build-soak (normal build, no
# sanitizers) and runs niced (nice -n 19) with a progress line every 1000
# spectra. The models run one after the other; to run them side by side,
# start two soaks, one with LX9_SPECTRA 0 and one with LX5_SPECTRA 0, once
# the build is done (SOAK_NO_BUILD=1 skips it). A 10000-spectrum run takes
# from about twenty minutes (LX5, rate 0.01) to more than an hour (LX9, rate
# 0.05) on the shared two-core machine.
set -euo pipefail
cd "$(dirname "$0")/.."

through=handles
one_run=()
while [ $# -gt 0 ]; do
  case "$1" in
    --through)
      through=${2:?--through needs handles, lxcapture or lx5test}
      shift 2
      ;;
    --one-run)
      through=lxcapture
      one_run=(--one-run --baud "${SOAK_BAUD:-921600}")
      shift
      ;;
    *) break ;;
  esac
done
lx5=${1:-10000}
lx9=${2:-10000}
rate=${3:-0.01}
seed=${4:-1}
build=${SOAK_BUILD_DIR:-build-soak}

if [ -z "${SOAK_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  nice -n 19 cmake --build "$build" -j2 --target lx_soak
fi
exec nice -n 19 "$build/bin/lx_soak" --through "$through" "${one_run[@]}" --lx5-spectra "$lx5" \
  --lx9-spectra "$lx9" --rate "$rate" --seed "$seed" --progress 1000
