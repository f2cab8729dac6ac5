#!/usr/bin/env bash
# installer_test.sh INSTALLER ZIP WINDOWS_MD: the Windows installer under
# Wine, in a Wine prefix of its own, made for the test and removed after it.
#
# 1. For all users, into the default folder, with the PATH entry (/S
#    /AllUsers /AddToPath): the folder holds the zip's files and
#    Uninstall.exe; the Start-menu entries, the uninstall key and the PATH
#    entry are there; lxcapture.exe --sim writes a spectrum and lxview.exe
#    --sim serves its page, each run from the installed bin folder.
# 2. Beside it, for the current user, into a folder given with /D=, without
#    the PATH entry: the same under the user's Start menu and HKCU. Its
#    Uninstall.exe /S, run as a user runs it (without naming the mode),
#    removes the folder (Python's cache beside the package too), the
#    Start-menu folder and the key, and leaves the machine's install alone.
# 3. The machine's Uninstall.exe /S: the folder, the Start-menu folder and
#    the key are gone, and PATH is what it was before.
set -euo pipefail
installer=$(realpath "$1") zip=$(realpath "$2") windows_md=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/lx-installer-XXXXXX)
export WINEPREFIX=$work/wine WINEDEBUG=-all
# No Mono or Gecko asked for, no crash debugger, and no Linux menu entries
# made from the Start-menu shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
viewer=""
cleanup() {
  [ -n "$viewer" ] && kill -KILL "$viewer" 2>/dev/null
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Wine's helper processes keep standard output open: theirs goes nowhere.
run() { "$wine" "$@" </dev/null 2>>"$work/wine.err"; }
query() { run reg query "$@" 2>/dev/null | tr -d '\r'; }

started=$(date +%s%N)
mkdir -p "$WINEPREFIX"
"$wineserver" -p >/dev/null 2>&1 </dev/null
"$wine" wineboot -i >/dev/null 2>&1 </dev/null
echo "fresh Wine prefix: $(( ($(date +%s%N) - started) / 1000000 )) ms"

c=$WINEPREFIX/drive_c
user_dir=$c/users/$(id -un)
machine_menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/lxsensors"
user_menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/lxsensors"
key='Software\Microsoft\Windows\CurrentVersion\Uninstall\lxsensors'
machine_environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
entries=("Documentation.lnk" "Read me.lnk" "Uninstall lxsensors.lnk" "lxview with the emulator.lnk")

# The value NAME of KEY, or nothing when there is none.
value() { { query "$1" /v "$2" || true; } | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }

check_installed() { # FOLDER MENU ROOT WINDOWS_FOLDER
  python3 "$here/package_contents_test.py" "$zip" "$windows_md" "$1" | grep -v '^python:' ||
    fail "the installed files are not the zip's"
  local lnk
  for lnk in "${entries[@]}"; do [ -f "$2/$lnk" ] || fail "no Start-menu entry $2/$lnk"; done
  [ "$(find "$2" -type f | wc -l)" -eq "${#entries[@]}" ] || fail "other Start-menu entries: $(ls "$2")"
  [ "$(value "$3\\$key" InstallLocation)" = "$4" ] || fail "$3\\$key does not name $4: $(query "$3\\$key")"
}

check_removed() { # FOLDER MENU ROOT
  # The uninstaller copies itself to a temporary folder, starts the copy and
  # returns: the copy removes the folder last.
  local i
  for i in $(seq 600); do
    [ -e "$1" ] || break
    sleep 0.1
  done
  [ ! -e "$1" ] || fail "still there after the uninstaller: $(find "$1")"
  [ ! -e "$2" ] || fail "Start-menu folder still there: $(ls "$2")"
  if query "$3\\$key" >/dev/null; then fail "$3\\$key still there"; fi
}

echo "== for all users, into the default folder, with the PATH entry"
path_before=$(value "$machine_environment" Path)
user_path_before=$(value 'HKCU\Environment' Path)
run "$installer" /S /AllUsers /AddToPath || fail "installer: status $?"
machine_folder="$c/Program Files/lxsensors" machine_windows='C:\Program Files\lxsensors'
check_installed "$machine_folder" "$machine_menu" HKLM "$machine_windows"
[ ! -e "$user_menu" ] || fail "Start-menu entries for the user of a machine-wide install"
if query "HKCU\\$key" >/dev/null; then fail "HKCU\\$key from a machine-wide install"; fi
path_with="$path_before;$machine_windows\\bin"
[ "$(value "$machine_environment" Path)" = "$path_with" ] || fail "PATH: $(value "$machine_environment" Path)"
[ "$(value 'HKCU\Environment' Path)" = "$user_path_before" ] || fail "the user's PATH changed"

# The programs, run from the installed folder by its Windows name.
(cd "$work" && run "$machine_windows\\bin\\lxcapture.exe" --sim --count 1 --csv spectrum.csv) >"$work/out" ||
  fail "lxcapture.exe --sim: status $? $(cat "$work/wine.err")"
grep -q '^# device: LX5 00012345' "$work/spectrum.csv" || fail "no spectrum from the installed lxcapture.exe"
(cd "$work" && exec "$wine" "$machine_windows\\bin\\lxview.exe" --sim --http-port 0) >"$work/url" 2>"$work/err" </dev/null &
viewer=$!
for _ in $(seq 200); do
  grep -q '^http://' "$work/url" 2>/dev/null && break
  sleep 0.1
done
url=$(head -1 "$work/url" | tr -d '\r')
case $url in http://127.0.0.1:*/) ;; *) fail "installed lxview.exe printed no address: $url $(cat "$work/err")" ;; esac
curl -sf --max-time 10 "$url" | grep -q '<canvas\|<script' || fail "no page at $url"
kill -INT "$viewer"
wait "$viewer" || fail "installed lxview.exe: status $? after Ctrl-C"
viewer=""
echo "the installed lxcapture.exe and lxview.exe ran: a spectrum, the page at $url"

echo "== for the current user as well, into a folder given, without the PATH entry"
user_folder=$c/lxsensors-user user_windows='C:\lxsensors-user'
run "$installer" /S /CurrentUser "/D=$user_windows" || fail "installer: status $?"
check_installed "$user_folder" "$user_menu" HKCU "$user_windows"
[ "$(value 'HKCU\Environment' Path)" = "$user_path_before" ] || fail "PATH changed without /AddToPath"
(cd "$work" && run "$user_windows\\bin\\lxcapture.exe" --sim --count 1 --csv user.csv) >"$work/out" ||
  fail "lxcapture.exe --sim: status $?"
grep -q '^# device: LX5 00012345' "$work/user.csv" || fail "no spectrum from the installed lxcapture.exe"
# What Python leaves after an import.
mkdir "$user_folder/python/lxsensors/__pycache__"
echo cached >"$user_folder/python/lxsensors/__pycache__/_native.cpython-311.pyc"

# Its uninstaller, run without naming the mode, removes the user's install
# and leaves the machine's alone.
run "$user_windows\\Uninstall.exe" /S || fail "uninstaller: status $?"
check_removed "$user_folder" "$user_menu" HKCU
[ "$(value 'HKCU\Environment' Path)" = "$user_path_before" ] || fail "the user's PATH changed"
check_installed "$machine_folder" "$machine_menu" HKLM "$machine_windows"
[ "$(value "$machine_environment" Path)" = "$path_with" ] || fail "PATH: $(value "$machine_environment" Path)"
echo "removed: the user's folder (Python's cache too), Start-menu entries and uninstall key; the machine's stay"

run "$machine_windows\\Uninstall.exe" /S || fail "uninstaller: status $?"
check_removed "$machine_folder" "$machine_menu" HKLM
[ "$(value "$machine_environment" Path)" = "$path_before" ] ||
  fail "PATH after the uninstaller: $(value "$machine_environment" Path)"
echo "removed: the machine's folder, Start-menu entries, uninstall key and PATH entry"
echo "installer test: $(( ($(date +%s%N) - started) / 1000000 )) ms"
