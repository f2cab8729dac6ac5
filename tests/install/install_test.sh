#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds C programs through
# pkg-config and a C++ program through find_package against it, and runs
# them against the installed emulator.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER
set -euo pipefail
build=$1 source=$2 cc=$3
tmp=$(mktemp -d /tmp/lx-install-XXXXXX)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
prefix=$tmp/prefix

start_sim() {  # model link
  "$prefix/bin/lxsim" --model "$1" --link "$2" --quiet >/dev/null &
  sims+=($!)
  for _ in $(seq 100); do [ -e "$2" ] && return 0; sleep 0.05; done
  echo "lxsim did not start" >&2
  return 1
}

echo "-- C through pkg-config"
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs tamsel_lx5lib lxspectra lxports)
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$source/tests/install" "$source/tests/install/c_consumer.c" \
  $flags -Wl,-rpath,"$prefix/lib" -o "$tmp/c_consumer"
start_sim lx5 "$tmp/lx5"
"$tmp/c_consumer" "$tmp/lx5" >/dev/null

echo "-- the acquisition layer from C through pkg-config"
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs lxstation)
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "$source/tests/install/station_consumer.c" \
  $flags -Wl,-rpath,"$prefix/lib" -o "$tmp/station_consumer"
start_sim lx9 "$tmp/lx9station"
"$tmp/station_consumer" "$tmp/lx9station"

echo "-- C++ through find_package"
cmake -S "$source/tests/install/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$prefix/lib" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
start_sim lx9 "$tmp/lx9"
"$tmp/consumer/cxx_consumer" "$tmp/lx9"
echo "-- installed tree works"
