#!/usr/bin/env bash
# lxtango across hosts: network namespaces on one bridge stand in for two
# database hosts (one MariaDB behind both, reached over its Unix socket), a
# sensor host, a client host and a second client host given read access only, with addresses from 198.18.0.0/15 only and
# no route out of them. tests/lxtango/hosts_test.py then runs on the client
# host and makes the faults (a database server stopped, a sensor host off the
# network, a server killed), printing its figures.
#
#   scripts/tango-hosts.sh [TEST...]
#                            as root, while MariaDB runs with the Tango
#                            database (scripts/tango.sh start); exit status
#                            77 (skipped) when not root or no MariaDB. TEST
#                            names tests of hosts_test.py to run alone.
#
# Everything it makes (namespaces, bridge, processes in them) it removes
# again, also when the test fails or is interrupted. LXTANGO names the server
# (build/bin/lxtango by default); logs go to build/tango/hosts/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
lxtango="${LXTANGO:-$repo/build/bin/lxtango}"
logs="${LX_TANGO_DIR:-$repo/build/tango}/hosts"
python=/usr/bin/python3

say() { echo "tango-hosts.sh: $*"; }

if [ "$(id -u)" -ne 0 ]; then
  say "needs root for the network namespaces: skipped"
  exit 77
fi
if ! mysqladmin --silent ping >/dev/null 2>&1; then
  say "MariaDB does not run (scripts/tango.sh start): skipped"
  exit 77
fi

bridge=lxhosts0
# name address
hosts=("lxdb1 198.18.0.1" "lxdb2 198.18.0.2" "lxsensor1 198.18.0.3" "lxclient 198.18.0.4" "lxviewer 198.18.0.5")

teardown() {
  local entry name
  for entry in "${hosts[@]}"; do
    name="${entry%% *}"
    if ip netns list | grep -qw "$name"; then
      ip netns pids "$name" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
      for _ in $(seq 50); do [ -z "$(ip netns pids "$name" 2>/dev/null)" ] && break; sleep 0.1; done
      ip netns del "$name" 2>/dev/null || true
    fi
    # The host's end of its link goes with the namespace, unless a process
    # still held it.
    ip link del "v-$name" 2>/dev/null || true
  done
  ip link del "$bridge" 2>/dev/null || true
  # The access control the test switches on, off again even when it was cut
  # short: every user writes from everywhere, and no access control service.
  mysql tango -e "update access_address set address = '*.*.*.*' where user = '*' and address = '198.18.0.4';
                  delete from property where object = 'CtrlSystem' and name = 'Services'
                    and value like 'AccessControl/%';" 2>/dev/null || true
}

setup() {
  teardown
  ip link add "$bridge" type bridge
  ip link set "$bridge" up
  local entry name address
  for entry in "${hosts[@]}"; do
    name="${entry%% *}"
    address="${entry##* }"
    ip netns add "$name"
    ip link add "v-$name" type veth peer name e0 netns "$name"
    ip link set "v-$name" master "$bridge" up
    ip netns exec "$name" sh -c "ip addr add $address/24 dev e0 && ip link set e0 up && ip link set lo up"
  done
}

trap teardown EXIT
trap 'exit 130' INT TERM
mkdir -p "$logs"
setup
say "hosts: ${hosts[*]} on $bridge"
ip netns exec lxclient "$python" tests/lxtango/hosts_test.py --lxtango "$lxtango" --logs "$logs" "$@"
