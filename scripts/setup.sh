#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when any is
# missing (through sudo when not run as root; Mono's C# compiler and runtime
# build and test the C# binding), the browser test's npm
# packages (tests/browser, from its package-lock.json; no browser download:
# the test drives Debian's chromium) and the file readers' npm packages
# (tests/files: jcampconverter and spc-parser, test-only). The Tango database
# that lxtango's tests use (MariaDB, tango-db, python3-tango) is installed by
# scripts/tango.sh, when the tests start it.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
          pkgconf python3 python3-venv python3-pip python3-setuptools python3-wheel python3-hatchling
          libboost1.74-dev nlohmann-json3-dev libmodbus-dev chromium libhdf5-dev python3-h5py libtango-dev
          mono-mcs mono-runtime curl
          ${LX_EXTRA_PACKAGES:-})
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

tests="$(cd "$(dirname "$0")/../tests" && pwd)"
if command -v npm >/dev/null; then
  if [ ! -d "$tests/browser/node_modules/playwright-core" ]; then
    echo "installing the browser test's npm packages"
    (cd "$tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
  fi
  if [ ! -d "$tests/files/node_modules/jcampconverter" ] || [ ! -d "$tests/files/node_modules/spc-parser" ]; then
    echo "installing the file readers' npm packages"
    (cd "$tests/files" && npm ci --no-audit --no-fund --loglevel=error)
  fi
else
  echo "npm is missing: the browser test and the file readers' test will be skipped"
fi
