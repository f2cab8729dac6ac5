#!/usr/bin/env bash
# Installs the packages that scripts/package.sh made into a clean bookworm
# root (debootstrap, from the mirror this machine's apt uses) and tries them
# there, as root:
#   1. the packages' dependencies, systemd, man-db (systemd-analyze verify
#      looks up the unit's manual page), and a compiler, pkg-config and
#      CMake for the consumers are installed first; the root's files are
#      listed;
#   2. the packages are installed: lxcapture --sim writes a spectrum, Python
#      opens the emulator through the installed libraries (no environment
#      variable) and takes a spectrum, a C program builds through pkg-config
#      and a C++ one through find_package(lxsensors) and both run against
#      lxsim, and lxtango's unit passes systemd-analyze verify;
#   3. apt-get purge of the packages leaves the root's files as in 1: none
#      of the files dpkg -L listed, nothing else;
#   4. the root is booted (systemd-nspawn --boot) with MariaDB and the Tango
#      database in it, the packages installed again, and lxtango@pkgtest
#      enabled: its device answers, as the user tango with the group
#      dialout, acquires, saves a calibration file in /var/lib/lxtango, and
#      comes back after a SIGKILL; removing lxtango stops it, purging
#      removes that folder and the instance's link. LX_PKGTEST_BOOT=0 leaves
#      this part out.
#
#   scripts/package-test.sh [DEB_DIR]      (default build-deb)
#
# The root is build-pkgtest/root, made afresh; debootstrap's downloads are
# kept in build-pkgtest/cache. LX_PKGTEST_KEEP=1 keeps the root afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
debs=$(cd "${1:-build-deb}" && pwd)
work=$repo/build-pkgtest
root=$work/root
cache=$work/cache
port=${LX_PKGTEST_TANGO_PORT:-10123}
began=$SECONDS
phase_began=$SECONDS
timings=()

say() { echo "package-test: $*"; }
fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}
phase() {
  timings+=("$1 $((SECONDS - phase_began)) s")
  phase_began=$SECONDS
}

if [ "$(id -u)" -ne 0 ]; then fail "run as root (debootstrap, systemd-nspawn)"; fi
for tool in debootstrap systemd-nspawn; do
  command -v "$tool" >/dev/null || fail "$tool is missing: bash scripts/setup.sh packaging"
done
# The packages and their files as the root sees them (in /debs); the debug
# symbols' packages are left aside.
files=()
packages=()
for f in "$debs"/*.deb; do
  case "$f" in *-dbgsym_*) continue ;; esac
  [ -e "$f" ] || continue
  files+=("/debs/${f##*/}")
  packages+=("$(dpkg-deb -f "$f" Package)")
done
((${#packages[@]})) || fail "no packages in $debs: run scripts/package.sh first"

# The Debian archive entries of bookworm that this machine's apt uses (the
# one-line and the deb822 forms), as "URI SUITE" lines.
bookworm_sources() {
  python3 - /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources <<'EOF'
import re, sys
wanted = {"bookworm", "bookworm-updates", "bookworm-security"}
found = []
for path in sys.argv[1:]:
    try:
        text = open(path).read()
    except OSError:
        continue
    if path.endswith(".sources"):
        for paragraph in re.split(r"\n\s*\n", text):
            fields = {}
            for line in paragraph.splitlines():
                if line.startswith("#") or ":" not in line or line[0].isspace():
                    continue
                key, value = line.split(":", 1)
                fields[key.strip().lower()] = value.split()
            if "deb" not in fields.get("types", []) or fields.get("enabled", ["yes"])[0] == "no":
                continue
            for uri in fields.get("uris", []):
                found += [(uri, suite) for suite in fields.get("suites", []) if suite in wanted]
    else:
        for line in text.splitlines():
            words = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
            if len(words) >= 3 and words[0] == "deb" and words[2] in wanted:
                found.append((words[1], words[2]))
for uri, suite in dict.fromkeys(found):
    print(uri, suite)
EOF
}
mapfile -t sources < <(bookworm_sources)
mirror=$(printf '%s\n' "${sources[@]}" | awk '$2 == "bookworm" { print $1; exit }')
[ -n "$mirror" ] || fail "no bookworm entry in /etc/apt/sources.list or /etc/apt/sources.list.d"

# systemd-nspawn keeps a propagation folder under /run/systemd/nspawn, which
# must not be on a disk file system; where /run is one, a tmpfs goes there.
mkdir -p /run/systemd/nspawn
if ! mountpoint -q /run/systemd/nspawn && [ "$(stat -f -c %T /run)" != tmpfs ]; then
  mount -t tmpfs -o mode=0755 tmpfs /run/systemd/nspawn
fi

booted=""
cleanup() {
  if [ -n "$booted" ] && kill -0 "$booted" 2>/dev/null; then
    kill "$booted" 2>/dev/null || true
    wait "$booted" 2>/dev/null || true
  fi
  if [ "${LX_PKGTEST_KEEP:-0}" != 1 ]; then rm -rf "$root"; fi
}
trap cleanup EXIT

# A command in the root (not booted), with the machine's network.
in_root() {
  systemd-nspawn -q -D "$root" --register=no --keep-unit --resolv-conf=replace-host -E DEBIAN_FRONTEND=noninteractive \
    -E LC_ALL=C.UTF-8 --bind-ro="$debs":/debs "$@"
}
apt_in_root() { in_root apt-get -q -y --no-install-recommends -o Dpkg::Use-Pty=0 "$@" >>"$work/apt.log"; }

# The root's files, for comparing before and after: what apt and dpkg keep
# about themselves, logs, caches and scratch folders aside.
list_files() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp \
    -o -path ./var/tmp -o -path ./var/log -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \
    -o -path ./root \) -prune -o -print | LC_ALL=C sort)
}

say "debootstrap bookworm from $mirror"
rm -rf "$root"
mkdir -p "$cache"
: >"$work/apt.log"
debootstrap --variant=minbase --cache-dir="$cache" bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  {
    tail -n 20 "$work/debootstrap.log" >&2
    fail "debootstrap"
  }
printf 'deb %s main\n' "${sources[@]}" >"$root/etc/apt/sources.list"
# What an installed system has and debootstrap leaves out; localhost is
# IPv4 alone, so that the Tango database the booted root serves on
# localhost is reached from here at 127.0.0.1.
printf '127.0.0.1\tlocalhost\n::1\t\tip6-localhost ip6-loopback\n' >"$root/etc/hosts"
phase debootstrap

say "the packages' dependencies, systemd, man-db, gcc, g++, pkg-config, CMake"
apt_in_root update
mapfile -t dependencies < <(in_root apt-get -s -q --no-install-recommends install "${files[@]}" |
  awk '/^Inst / { print $2 }' | grep -vxF -f <(printf '%s\n' "${packages[@]}") || true)
apt_in_root install "${dependencies[@]}" systemd man-db gcc g++ libc6-dev pkgconf cmake make
list_files >"$work/files-before"
phase dependencies

say "installing ${packages[*]}"
apt_in_root install "${files[@]}"
for p in "${packages[@]}"; do in_root dpkg -L "$p"; done | LC_ALL=C sort -u | sed 's|^/|./|' >"$work/dpkg-files"
phase install

say "lxcapture --sim writes a spectrum"
# Not in /tmp: systemd-nspawn puts a tmpfs there.
mkdir -p "$root/root/package-test"
in_root lxcapture --sim --auto 80 --csv /root/package-test/spectrum.csv --svg /root/package-test/spectrum.svg >"$work/lxcapture.log" 2>&1 ||
  fail "lxcapture --sim: $(cat "$work/lxcapture.log")"
[ -s "$root/root/package-test/spectrum.svg" ] || fail "lxcapture wrote no SVG"
lines=$(grep -c '^[0-9]' "$root/root/package-test/spectrum.csv" || true)
[ "$lines" = 512 ] || fail "lxcapture wrote $lines pixel lines, not 512"

say "Python: the emulator through the installed libraries"
in_root env -u LXSENSORS_LIB_DIR python3 -c '
import lxsensors
from lxsensors import EMULATOR, LX5Sensor
with LX5Sensor.open(EMULATOR) as sensor:
    samples = sensor.spectrum(50)
libraries = sorted({line.split()[-1] for line in open("/proc/self/maps") if "/liblx" in line})
assert lxsensors.__file__.startswith("/usr/lib/python3/dist-packages/"), lxsensors.__file__
assert all(path.startswith("/usr/lib/x86_64-linux-gnu/") for path in libraries), libraries
assert len(samples) == 512 and max(samples) > 0, (len(samples), max(samples))
print("lxsensors", lxsensors.__version__, "from", lxsensors.__file__, "with", " ".join(libraries))
print(len(samples), "samples, highest", max(samples))
' || fail "Python"

say "C through pkg-config, C++ through find_package, against lxsim"
mkdir -p "$root/root/package-test/consumers"
cp -r "$repo/tests/install/." "$root/root/package-test/consumers/"
# shellcheck disable=SC2016 # the script expands in the root
in_root sh -ec '
cd /root/package-test/consumers
gcc -std=c11 -Wall -Wextra -Wpedantic -Werror station_consumer.c $(pkg-config --cflags --libs lxstation) -o station_consumer
gcc -std=c11 -Wall -Wextra -Wpedantic -Werror -I. c_consumer.c \
  $(pkg-config --cflags --libs tamsel_lx5lib lxspectra lxports) -o c_consumer
cmake -S consumer -B consumer-build >/dev/null && cmake --build consumer-build >/dev/null
sims=""
for link in lx5:lx5 lx9:lx9 lx9:lx9b; do
  lxsim --model ${link%%:*} --link /root/package-test/consumers/${link#*:} --quiet >/dev/null &
  sims="$sims $!"
  for _ in $(seq 100); do [ -e /root/package-test/consumers/${link#*:} ] && break; sleep 0.05; done
done
./c_consumer /root/package-test/consumers/lx5
./station_consumer /root/package-test/consumers/lx9
./consumer-build/cxx_consumer /root/package-test/consumers/lx9b
kill $sims
' >"$work/consumers.log" 2>&1 || {
  cat "$work/consumers.log" >&2
  fail "the consumers"
}
rm -rf "$root/root/package-test"

say "systemd-analyze verify lxtango@.service"
in_root systemd-analyze verify lxtango@pkgtest.service >"$work/verify.log" 2>&1 || {
  cat "$work/verify.log" >&2
  fail "systemd-analyze verify"
}
if [ -s "$work/verify.log" ]; then
  cat "$work/verify.log" >&2
  fail "systemd-analyze verify printed warnings"
fi
phase "tries"

say "apt-get purge"
apt_in_root purge "${packages[@]}"
list_files >"$work/files-after"
phase purge
left=$(LC_ALL=C comm -12 "$work/dpkg-files" "$work/files-after" | LC_ALL=C comm -23 - "$work/files-before")
[ -z "$left" ] || fail "purging left files of the packages: $left"
if ! diff -u "$work/files-before" "$work/files-after" >"$work/files.diff"; then
  cat "$work/files.diff" >&2
  fail "the root's files differ from before the packages were installed"
fi
say "purge: the root's $(wc -l <"$work/files-after") files as before; none of the packages' $(wc -l <"$work/dpkg-files") paths left"

if [ "${LX_PKGTEST_BOOT:-1}" = 1 ]; then
  say "booted root: MariaDB, the Tango database at localhost:$port, lxtango@pkgtest"
  # No service starts while packages are installed outside the booted root;
  # MariaDB only on its socket (the machine's own may hold port 3306).
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  apt_in_root install mariadb-server
  printf '[mysqld]\nskip-networking\n' >"$root/etc/mysql/mariadb.conf.d/99-package-test.cnf"
  in_root sh -ec '
    service mariadb start >/dev/null
    echo "tango-db tango-db/dbconfig-install boolean true" | debconf-set-selections
    apt-get -q -y --no-install-recommends -o Dpkg::Use-Pty=0 install tango-db "$@"
    service mariadb stop >/dev/null' sh "${files[@]}" >>"$work/apt.log" 2>&1 ||
    fail "installing tango-db and the packages"
  rm -f "$root/usr/sbin/policy-rc.d"
  echo "TANGO_HOST=localhost:$port" >"$root/etc/tangorc"

  systemd-nspawn -q -D "$root" --boot --register=no --keep-unit --resolv-conf=replace-host \
    >"$work/boot.log" 2>&1 </dev/null &
  booted=$!
  # The root's processes, as this machine numbers them: those below
  # systemd-nspawn, named $1.
  in_boot() {
    local pids=("$booted") found=() pid child
    while ((${#pids[@]})); do
      pid=${pids[0]}
      pids=("${pids[@]:1}")
      for child in $(pgrep -P "$pid" || true); do
        pids+=("$child")
        if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = "$1" ]; then found+=("$child"); fi
      done
    done
    echo "${found[@]}"
  }
  init=""
  for _ in $(seq 300); do
    init=$(in_boot systemd | awk '{ print $1 }')
    [ -n "$init" ] && break
    sleep 0.2
  done
  [ -n "$init" ] || fail "the root did not boot: $(tail -n 5 "$work/boot.log")"
  inside() { nsenter -t "$init" -m -u -i -p -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
  for _ in $(seq 300); do
    case "$(inside systemctl is-system-running 2>/dev/null)" in running | degraded) break ;; esac
    sleep 0.2
  done
  phase boot

  inside tango_admin --ping-database 30 || fail "the Tango database did not answer"
  inside tango_admin --add-server lxtango/pkgtest LXSpectrometer lx/pkgtest/1
  inside tango_admin --add-property lx/pkgtest/1 Emulator lx5
  inside systemctl enable --now lxtango@pkgtest.service 2>/dev/null
  inside tango_admin --ping-device lx/pkgtest/1 30 || {
    inside journalctl -u lxtango@pkgtest.service --no-pager | tail -n 20 >&2
    fail "lx/pkgtest/1 did not answer"
  }
  main=$(inside systemctl show -p MainPID --value lxtango@pkgtest.service)
  tango_uid=$(inside id -u tango)
  dialout_gid=$(inside getent group dialout | cut -d: -f3)
  server=$(in_boot lxtango)
  if [ -z "$server" ] || [ "${server// /}" != "$server" ]; then fail "not one lxtango process in the root: '$server'"; fi
  uid=$(awk '/^Uid:/ { print $2 }' "/proc/$server/status")
  groups=$(awk '/^Groups:/ { $1 = ""; print }' "/proc/$server/status")
  [ "$uid" = "$tango_uid" ] || fail "lxtango runs as uid $uid, not tango ($tango_uid)"
  [[ " $groups " == *" $dialout_gid "* ]] || fail "lxtango's groups ($groups) lack dialout ($dialout_gid)"
  say "lxtango@pkgtest runs as tango with dialout (process $main in the root)"

  if /usr/bin/python3 -c "import tango" 2>/dev/null; then
    TANGO_HOST=127.0.0.1:$port /usr/bin/python3 - <<'EOF' || fail "the device"
import time, tango
device = tango.DeviceProxy("lx/pkgtest/1")
device.set_timeout_millis(10000)
deadline = time.monotonic() + 20
while device.state() == tango.DevState.INIT and time.monotonic() < deadline:
    time.sleep(0.2)
assert device.state() == tango.DevState.ON, (device.state(), device.status())
device.Acquire()
assert len(device.Spectrum) == 512
path, text = device.SaveCalibration("pkgtest.json")
assert path == "/var/lib/lxtango/pkgtest.json", path
print("package-test: Acquire gave", len(device.Spectrum), "values; SaveCalibration wrote", path)
EOF
    [ -s "$root/var/lib/lxtango/pkgtest.json" ] || fail "no calibration file in /var/lib/lxtango"
    [ "$(stat -c %u "$root/var/lib/lxtango/pkgtest.json")" = "$tango_uid" ] || fail "the file is not tango's"
  else
    say "no PyTango here (/usr/bin/python3): the device was pinged, not driven"
  fi

  inside sh -c "kill -KILL $main"
  restarted=""
  for _ in $(seq 100); do
    now=$(inside systemctl show -p MainPID --value lxtango@pkgtest.service)
    if [ "$now" != 0 ] && [ "$now" != "$main" ]; then restarted=$now; break; fi
    sleep 0.2
  done
  [ -n "$restarted" ] || fail "lxtango@pkgtest did not restart after SIGKILL"
  inside tango_admin --ping-device lx/pkgtest/1 30 || fail "lx/pkgtest/1 did not answer after the restart"
  say "after SIGKILL: restarted (process $restarted), the device answers"
  inside env DEBIAN_FRONTEND=noninteractive apt-get -q -y remove lxtango >>"$work/apt.log" 2>&1
  state=$(inside systemctl is-active lxtango@pkgtest.service || true)
  [ "$state" = inactive ] || fail "removing lxtango left lxtango@pkgtest $state"
  say "removing lxtango stopped lxtango@pkgtest"
  phase "service"

  # systemd-nspawn shuts the root down on SIGTERM, as poweroff would.
  kill -TERM "$booted"
  for _ in $(seq 150); do kill -0 "$booted" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$booted" 2>/dev/null && fail "the booted root did not shut down within 30 s"
  wait "$booted" || true
  booted=""
  apt_in_root purge "${packages[@]}"
  for path in var/lib/lxtango etc/systemd/system/multi-user.target.wants/lxtango@pkgtest.service; do
    if [ -e "$root/$path" ] || [ -L "$root/$path" ]; then fail "purging left /$path"; fi
  done
  say "purge after the service ran: /var/lib/lxtango and the unit's link are gone"
  phase "purge again"
fi

say "passed. ${timings[*]/%/;} total $((SECONDS - began)) s"
