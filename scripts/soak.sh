#!/usr/bin/env bash
# The long soak: thousands of stamped spectra from lxsim with every fault on,
# through both driver libraries (lx_soak; the short run is the CTest test
# soak.short). Figures go into docs/reliability.md.
#
#   scripts/soak.sh [LX5_SPECTRA [LX9_SPECTRA [RATE [SEED]]]]
#
# Defaults: 3000 LX5 and 1000 LX9 acquisitions, each fault at 0.01 per reply,
# seed 1. Builds into build-soak (normal build, no sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."

lx5=${1:-3000}
lx9=${2:-1000}
rate=${3:-0.01}
seed=${4:-1}
build=${SOAK_BUILD_DIR:-build-soak}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target lx_soak lxsim
"$build/bin/lx_soak" --lx5-spectra "$lx5" --lx9-spectra "$lx9" --rate "$rate" --seed "$seed"
