#!/usr/bin/env bash
# Installs the Python package with pip into a fresh virtual environment
# (offline: the build backend comes from the system's packages), straight
# from the source tree, which must be left as it was; installs the driver
# libraries under that environment's prefix, and acquires from an emulated
# sensor with the installed package, away from the source tree and without
# LXSENSORS_LIB_DIR.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR LXSIM PYTHON...
# The first PYTHON whose environments can build the package is used; with
# none, the test is skipped (exit 77).
set -euo pipefail
build=$1 source=$2 lxsim=$3
shift 3
tmp=$(mktemp -d /tmp/lx-pyinstall-XXXXXX)
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

venv=$tmp/venv
python=""
for candidate in "$@"; do
  # A venv with the system's site packages sees what its base interpreter sees.
  if "$candidate" -c "import venv, ensurepip, hatchling" 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [ -z "$python" ]; then
  echo "no python3 with venv and hatchling (Debian: python3-venv python3-hatchling)"
  exit 77
fi
"$python" -m venv --system-site-packages "$venv"
echo "-- $python"

# pip builds in the directory it is given: the source tree itself, as a user
# installs it. Every file and folder there (bytecode caches aside) must be
# the same afterwards: no build/, no *.egg-info.
listing() { (cd "$source/python" && find . -path '*/__pycache__' -prune -o -print | LC_ALL=C sort); }
before=$(listing)
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps "$source/python"
after=$(listing)
if [ "$before" != "$after" ]; then
  echo "pip install left files in $source/python:"
  diff <(echo "$before") <(echo "$after") || true
  exit 1
fi
cmake --install "$build" --prefix "$venv" >/dev/null

"$lxsim" --link "$tmp/lx5" --quiet >/dev/null &
sim=$!
for _ in $(seq 100); do [ -e "$tmp/lx5" ] && break; sleep 0.05; done

cd "$tmp"
env -u LXSENSORS_LIB_DIR -u PYTHONPATH "$venv/bin/python" - "$tmp/lx5" "$venv" <<'PY'
import sys
from pathlib import Path

import lxsensors
from lxsensors import DISCARD, LX5Sensor, _native

port, venv = sys.argv[1], Path(sys.argv[2]).resolve()
package = Path(lxsensors.__file__).resolve()
assert venv in package.parents, f"imported {package}, not the installed package"
with LX5Sensor.open(port, diagnostics=DISCARD) as sensor:
    samples = sensor.spectrum(20)
    assert len(samples) == sensor.info.pixels == 512, len(samples)
    assert max(samples) > 0
    serial = sensor.info.serial
# The port listing and probing, from the installed lxports library.
lxsensors.list_ports()
assert [found.serial_number for found in lxsensors.probe([port])] == [serial]
loaded = [Path(api.lib._name) for api in _native._loaded.values()]
assert all(venv in p.resolve().parents for p in loaded), f"libraries loaded from {loaded}"
# One version: the installed libraries' is the one pip recorded for the package.
from importlib.metadata import version
assert lxsensors.__version__ == version("lxsensors"), (lxsensors.__version__, version("lxsensors"))
print(f"-- installed package acquired {len(samples)} samples with libraries from {loaded[0].parent}")
PY
