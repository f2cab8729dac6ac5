#!/usr/bin/env bash
# with_com_port.sh LXSIM COMn COMMAND...: runs COMMAND with the Wine prefix's
# COMn mapped to a fresh emulator (lxsim on a pseudo-terminal) and
# LX_TEST_COM_PORT=COMn in its environment; the emulator and the mapping go
# when it ends. Needs WINEPREFIX; LX_SIM_OPTIONS, when set, adds options to
# the emulator's command line (for example --vanish-after 1).
set -euo pipefail
lxsim=$1 com=$2
shift 2
[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX/dosdevices" ] || { echo "no Wine prefix: $WINEPREFIX" >&2; exit 1; }
dir=$(mktemp -d /tmp/lx-com-XXXXXX)
link="$WINEPREFIX/dosdevices/${com,,}"
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -f "$link"
  rm -rf "$dir"
}
trap cleanup EXIT
# shellcheck disable=SC2086 # the options are words
"$lxsim" --link "$dir/port" --seed 7 --quiet ${LX_SIM_OPTIONS:-} >"$dir/sim.out" 2>/dev/null &
sim=$!
for _ in $(seq 100); do
  [ -s "$dir/sim.out" ] && break
  sleep 0.05
done
[ "$(cat "$dir/sim.out")" = "$dir/port" ] || { echo "the emulator did not come up" >&2; exit 1; }
ln -sfn "$dir/port" "$link"
LX_TEST_COM_PORT=${com^^} "$@"
