#!/usr/bin/env bash
# The Windows serial backend's cost per spectrum under Wine, in calls:
# lx5test.exe of a counting build (LX_COUNT_WIN32_CALLS=ON, built into
# build-windows-count/ when missing) runs against lxsim on COM24 at exposure
# 0, once with --spectra N and once with --spectra 0, and the difference of
# the two runs' counts over N is printed:
#  - the port calls the backend made (bench/win32_call_count.h counts them);
#  - the Wine server requests of the program's thread (the server's own
#    trace, wineserver -d1), with the serial ones apart.
# The trace slows every request down, so the second run takes longer; the
# calls are counted in a run without it.
#
# Needs the Wine prefix that scripts/windows.sh makes (build-windows/wine)
# and a Linux build with lxsim (BUILD_DIR, default build-bench, configured
# as scripts/bench.sh does when missing).
#
# usage: bash scripts/count_win32_calls.sh [SPECTRA]   (default 500)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
spectra=${1:-500}
build=${BUILD_DIR:-build-bench}
count="build-windows-count"
export WINEPREFIX=$root/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
[ -d "$WINEPREFIX/dosdevices" ] || { echo "no Wine prefix at $WINEPREFIX: run scripts/windows.sh first" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLX_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target lxsim >/dev/null
if [ ! -f "$count/CMakeCache.txt" ]; then
  cmake -S . -B "$count" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DLX_BUILD_TESTS=OFF \
    -DLX_BUILD_BENCH=OFF -DLX_COUNT_WIN32_CALLS=ON >/dev/null
fi
cmake --build "$count" -j2 --target lx5test >/dev/null

dir=$(mktemp -d /tmp/lx-calls-XXXXXX)
link=$WINEPREFIX/dosdevices/com24
sim="" server=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  [ -n "$server" ] && /usr/lib/wine/wineserver -k >/dev/null 2>&1 && wait "$server" 2>/dev/null
  rm -f "$link"
  rm -rf "$dir"
}
trap cleanup EXIT

# Wine's helper processes start once, with their output going nowhere (they
# would hold a pipe of ours open), under a server that keeps running.
start_server() {
  /usr/lib/wine/wineserver -f -p "$@" >/dev/null 2>>"$dir/server.trace" </dev/null &
  server=$!
  sleep 1
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 </dev/null
}
stop_server() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  wait "$server" 2>/dev/null || true
  server=""
}
# lx5test.exe on COM24 with --spectra $1; its count line goes to $2.
run() {
  /usr/lib/wine/wine64 "$count/bin/lx5test.exe" COM24 --spectra "$1" --exposure 0 >"$dir/stdout.txt" 2>"$2"
}

"$build/bin/lxsim" --link "$dir/port" --quiet >"$dir/sim.out" &
sim=$!
for _ in $(seq 100); do
  [ -s "$dir/sim.out" ] && break
  sleep 0.05
done
ln -sfn "$dir/port" "$link"

start_server
run 0 "$dir/calls0"
run "$spectra" "$dir/callsN"
stop_server

# The requests of the thread that talks to the port, per kind.
requests() {
  local thread
  thread=$(grep -m1 -o '^[0-9a-f]*: ioctl( code=IOCTL_SERIAL_' "$dir/server.trace" | cut -d: -f1)
  grep "^$thread: [a-z_]*( " "$dir/server.trace" |
    sed -e 's/^[0-9a-f]*: \([a-z_]*\)( code=\(IOCTL_SERIAL_[A-Z_]*\).*/\2/' -e 's/^[0-9a-f]*: \([a-z_]*\)(.*/\1/' |
    sort | uniq -c
}
start_server -d1
run 0 /dev/null
requests >"$dir/requests0"
: >"$dir/server.trace"
run "$spectra" /dev/null
requests >"$dir/requestsN"
stop_server

python3 - "$spectra" "$dir" <<'EOF'
import re, sys
n, d = int(sys.argv[1]), sys.argv[2]
def calls(path):
    line = [l for l in open(path) if l.startswith("win32 calls:")][-1]
    return {k: int(v) for k, v in re.findall(r"(\w+) (\d+)", line.split(":", 1)[1])}
def requests(path):
    out = {}
    for l in open(path):
        count, name = l.split()
        out[name] = int(count)
    return out
c0, cn = calls(f"{d}/calls0"), calls(f"{d}/callsN")
print(f"port calls per spectrum at exposure 0 ({n} spectra):")
for k in cn:
    print(f"  {k}: {(cn[k] - c0.get(k, 0)) / n:.2f}")
print(f"  all: {(sum(cn.values()) - sum(c0.values())) / n:.2f}")
r0, rn = requests(f"{d}/requests0"), requests(f"{d}/requestsN")
print("Wine server requests per spectrum of the program's thread:")
for k in sorted(rn, key=lambda k: -(rn[k] - r0.get(k, 0))):
    per = (rn[k] - r0.get(k, 0)) / n
    if per >= 0.05:
        print(f"  {k}: {per:.2f}")
print(f"  all: {(sum(rn.values()) - sum(r0.values())) / n:.2f}")
EOF
