#!/usr/bin/env bash
# readme_commands_test.sh WINE_RUN BIN_DIR README: runs under Wine the first
# commands that README-windows.txt gives, those that need no sensor (--sim),
# as a user would type them in the unpacked folder: lxcapture.exe must write
# its CSV and SVG; lxview.exe must serve the page and spectra, and end
# cleanly on Ctrl-C (Wine turns SIGINT into the console's Ctrl-C event).
# lxview.exe gets --http-port 0 added, since port 8090 may be taken here.
set -euo pipefail
wine_run=$1 bin=$2 readme=$3
work=$(mktemp -d /tmp/lx-readme-XXXXXX)
viewer=""
cleanup() {
  [ -n "$viewer" ] && kill -KILL "$viewer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mapfile -t commands < <(tr -d '\r' <"$readme" | sed -n 's/^  bin\\\([A-Za-z0-9_]*\.exe\)\(.*\)$/\1\2/p')
[ "${#commands[@]}" -ge 3 ] || fail "README gives ${#commands[@]} commands, not three"
ran=0
for line in "${commands[@]}"; do
  read -r -a words <<<"$line"
  program=${words[0]}
  args=("${words[@]:1}")
  case " ${args[*]} " in
    *" --sim "*) ;;
    *) echo "needs a sensor, not run: $line"; continue ;;
  esac
  echo "running: $line"
  case $program in
    lxcapture.exe)
      (cd "$work" && "$wine_run" "$bin/$program" "${args[@]}") >"$work/out" 2>"$work/err" ||
        fail "$line: status $? $(cat "$work/err")"
      for file in "${args[@]}"; do
        case $file in
          *.csv) grep -q '^# device: LX5 00012345' "$work/$file" || fail "$line: no spectrum in $file" ;;
          *.svg) grep -q '</svg>' "$work/$file" || fail "$line: no plot in $file" ;;
        esac
      done
      ;;
    lxview.exe)
      (cd "$work" && exec "$wine_run" "$bin/$program" "${args[@]}" --http-port 0) >"$work/url" 2>"$work/err" &
      viewer=$!
      for _ in $(seq 200); do
        grep -q '^http://' "$work/url" 2>/dev/null && break
        sleep 0.1
      done
      url=$(head -1 "$work/url" | tr -d '\r')
      case $url in http://127.0.0.1:*/) ;; *) fail "$line: no address printed: $url $(cat "$work/err")" ;; esac
      curl -sf "$url" | grep -q '<canvas\|<script' || fail "$line: no page at $url"
      curl -s -N --max-time 4 "${url}api/events" >"$work/events" || true
      grep -q '^event: spectrum' "$work/events" || fail "$line: no spectra from $url"
      started=$(date +%s%N)
      kill -INT "$viewer"
      status=0
      wait "$viewer" || status=$?
      viewer=""
      took=$(( ($(date +%s%N) - started) / 1000000 ))
      [ "$status" -eq 0 ] || fail "$line: status $status after Ctrl-C: $(cat "$work/err")"
      echo "lxview.exe ended $took ms after Ctrl-C"
      [ "$took" -lt 5000 ] || fail "$line: took $took ms to end after Ctrl-C"
      ;;
    *) fail "no check for $program" ;;
  esac
  ran=$((ran + 1))
done
[ "$ran" -ge 2 ] || fail "only $ran commands without a sensor"
echo "ran $ran of ${#commands[@]} commands"
