#!/usr/bin/env bash
# A Tango control system on this machine with lxtango's devices, to try them
# and for the tests.
#
#   scripts/tango.sh [start]  installs what is missing (MariaDB, the Tango
#                             database server, PyTango, the access control
#                             server and the Starter; through sudo when not
#                             root), starts MariaDB and the database server at
#                             TANGO_HOST (127.0.0.1:10000 unless set),
#                             registers the server instance lxtango/demo with
#                             two emulated sensors, lx/demo/1 (an LX5) and
#                             lx/demo/2 (an LX9), starts it, and leaves it all
#                             running;
#   scripts/tango.sh stop     stops the servers started here, and the
#                             database server and MariaDB if start started
#                             them;
#   scripts/tango.sh status   says what runs.
#
# The server is build/bin/lxtango (LXTANGO names another), built when
# missing. Run as root, this starts it as the unprivileged user tango that
# Debian's Tango packages create (LXTANGO_USER names another; empty: as
# root), when that user can run it; its calibration files then go to
# ~tango/.local/share/lxtango (the property CalibrationFolder chooses
# another folder). Logs and process numbers are kept in build/tango/
# (LX_TANGO_DIR). Clients use Debian's /usr/bin/python3, which has the tango
# module.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"

export TANGO_HOST="${TANGO_HOST:-127.0.0.1:10000}"
host="${TANGO_HOST%:*}"
port="${TANGO_HOST##*:}"
state="${LX_TANGO_DIR:-$repo/build/tango}"
lxtango="${LXTANGO:-$repo/build/bin/lxtango}"
python=/usr/bin/python3
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi

say() { echo "tango.sh: $*"; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

mariadb_up() { mysqladmin --silent ping >/dev/null 2>&1 || $sudo mysqladmin --silent ping >/dev/null 2>&1; }

database_up() { "$python" -c "import tango; tango.Database()" >/dev/null 2>&1; }

start_mariadb() {
  if mariadb_up; then return; fi
  say "starting MariaDB"
  $sudo service mariadb start >/dev/null
  touch "$state/mariadb.started"
  for _ in $(seq 60); do
    if mariadb_up; then return; fi
    sleep 0.5
  done
  say "MariaDB did not answer within 30 s" >&2
  exit 1
}

install_missing() {
  local apt="$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends"
  if ! installed mariadb-server; then
    say "installing mariadb-server"
    $apt mariadb-server >/dev/null
  fi
  local missing=()
  for p in tango-db python3-tango tango-accesscontrol tango-starter; do installed "$p" || missing+=("$p"); done
  if ((${#missing[@]})); then
    # The database package creates its tables in the running MariaDB,
    # without asking.
    start_mariadb
    echo "tango-db tango-db/dbconfig-install boolean true" | $sudo debconf-set-selections
    say "installing ${missing[*]}"
    $apt "${missing[@]}" >/dev/null
  fi
}

start_database() {
  if database_up; then
    say "the Tango database answers at $TANGO_HOST"
    return
  fi
  say "starting the Tango database server at $TANGO_HOST"
  # As the init script runs it: as user tango, whose ~/.my.cnf holds the
  # credentials, on the port of TANGO_HOST.
  $sudo start-stop-daemon --start --quiet --chuid tango:tango --background --make-pidfile \
    --pidfile "$state/databaseds.pid" --output "$state/databaseds.log" \
    --exec /usr/lib/tango/DataBaseds -- 2 -ORBendPoint "giop:tcp:$host:$port"
  for _ in $(seq 60); do
    if database_up; then return; fi
    sleep 0.5
  done
  say "the Tango database server did not answer within 30 s; its log:" >&2
  cat "$state/databaseds.log" >&2 || true
  exit 1
}

register_demo() {
  "$python" - <<'EOF'
import tango

db = tango.Database()
for name, emulator in (("lx/demo/1", "lx5 --stamp"), ("lx/demo/2", "lx9 --stamp")):
    device = tango.DbDevInfo()
    device.server, device._class, device.name = "lxtango/demo", "LXSpectrometer", name
    db.add_device(device)
    db.put_device_property(name, {"Emulator": [emulator]})
EOF
}

build_server() {
  if [ -x "$lxtango" ]; then return; fi
  say "building lxtango"
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build build --target lxtango >/dev/null
}

# The command prefix that runs the server as the server user, printed; empty
# when it runs as this user.
server_user_prefix() {
  local user="${LXTANGO_USER-tango}"
  if [ -z "$user" ] || [ "$(id -u)" -ne 0 ] || ! id "$user" >/dev/null 2>&1; then return; fi
  local home
  home="$(getent passwd "$user" | cut -d: -f6)"
  if ! setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups test -x "$lxtango"; then
    say "$user cannot run $lxtango (a folder on its way is closed to it): the server runs as root" >&2
    return
  fi
  echo "setpriv --reuid=$user --regid=$(id -g "$user") --init-groups env HOME=$home USER=$user"
}

# Starts server instance $1 (registered beforehand) and waits until its
# devices $2... answer.
serve() {
  local instance="$1"
  shift
  local pidfile="$state/lxtango-$instance.pid"
  if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
    say "lxtango/$instance runs already (process $(cat "$pidfile"))"
    return
  fi
  local prefix
  prefix="$(server_user_prefix)"
  # shellcheck disable=SC2086 # the prefix is words
  $prefix "$lxtango" "$instance" >"$state/lxtango-$instance.log" 2>&1 &
  echo $! >"$pidfile"
  local as
  as="$(id -un)"
  if [ -n "$prefix" ]; then as="${LXTANGO_USER-tango}"; fi
  say "lxtango/$instance runs as $as (process $!)"
  if ! "$python" - "$@" <<'EOF'; then
import sys, time
import tango

deadline = time.monotonic() + 30
for name in sys.argv[1:]:
    while True:
        try:
            state = tango.DeviceProxy(name).state()
            if state != tango.DevState.INIT:
                break
        except tango.DevFailed:
            pass
        if time.monotonic() > deadline:
            sys.exit(f"{name} did not answer within 30 s")
        time.sleep(0.2)
EOF
    say "lxtango/$instance did not start; its log:" >&2
    cat "$state/lxtango-$instance.log" >&2
    exit 1
  fi
}

stop_all() {
  local pidfile pid
  for pidfile in "$state"/lxtango-*.pid; do
    [ -f "$pidfile" ] || continue
    pid="$(cat "$pidfile")"
    if kill "$pid" 2>/dev/null; then
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
  done
  if [ -f "$state/databaseds.pid" ]; then
    say "stopping the Tango database server"
    $sudo start-stop-daemon --stop --quiet --retry=TERM/10/KILL/5 --pidfile "$state/databaseds.pid" || true
    $sudo rm -f "$state/databaseds.pid"
  fi
  if [ -f "$state/mariadb.started" ]; then
    say "stopping MariaDB"
    $sudo service mariadb stop >/dev/null || true
    rm -f "$state/mariadb.started"
  fi
}

status() {
  if mariadb_up; then say "MariaDB runs"; else say "MariaDB does not run"; fi
  if database_up; then say "the Tango database answers at $TANGO_HOST"; else say "no Tango database at $TANGO_HOST"; fi
  local pidfile
  for pidfile in "$state"/lxtango-*.pid; do
    [ -f "$pidfile" ] || continue
    local instance="${pidfile##*/lxtango-}"
    instance="${instance%.pid}"
    if kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      say "lxtango/$instance runs (process $(cat "$pidfile"))"
    else
      say "lxtango/$instance has ended"
    fi
  done
}

mkdir -p "$state"
case "${1:-start}" in
  start)
    install_missing
    start_mariadb
    start_database
    register_demo
    build_server
    serve demo lx/demo/1 lx/demo/2
    say "ready: TANGO_HOST=$TANGO_HOST, devices lx/demo/1 (LX5) and lx/demo/2 (LX9); stop with scripts/tango.sh stop"
    ;;
  serve)
    # For the tests: another registered instance, stopped with the rest.
    shift
    serve "$@"
    ;;
  stop) stop_all ;;
  status) status ;;
  *)
    echo "usage: scripts/tango.sh [start|stop|status]" >&2
    exit 2
    ;;
esac
