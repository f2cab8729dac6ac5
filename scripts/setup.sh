#!/usr/bin/env bash
# Installs the Debian packages that a stage needs, when any is missing
# (through sudo when not run as root), and nothing it does not use.
#
#   scripts/setup.sh [STAGE...]
#
#   demo       the programs and libraries (cmake --build build --target
#              deliverables): a compiler, CMake, Ninja, Boost's headers
#              (lxview's Asio) and nlohmann-json (the calibration files).
#              Without libhdf5-dev, libtango-dev or Mono the build leaves
#              out HDF5 files, lxtango and the C# binding, and says so;
#   tests      everything scripts/test.sh needs (the default): the demo's,
#              clang and its sanitizer runtime, clang-format (the formatting
#              check, scripts/format-check.sh), GoogleTest, Google Benchmark,
#              HDF5 and h5py, libtango-dev, Mono's C# compiler and runtime
#              (the C# binding), chromium (the browser test drives Debian's
#              chromium, no browser is downloaded), Python's packaging tools,
#              and the npm packages of the browser test (tests/browser) and
#              of the file readers' test (tests/files: jcampconverter and
#              spc-parser), from their package-lock.json, where npm is
#              installed. The Tango database that lxtango's tests use
#              (MariaDB, tango-db, python3-tango) is installed by
#              scripts/tango.sh, when the tests start it;
#   windows    what scripts/windows.sh needs: the mingw-w64 cross compiler
#              (posix threads) and Wine, GoogleTest, Mono's C# compiler (the
#              binding goes into the zip), chromium and the npm packages
#              (the browser test against lxview.exe), and NSIS (makensis,
#              for the installer);
#   tango      lxtango's build: libtango-dev and pkg-config (scripts/tango.sh
#              installs the database server and PyTango it runs against);
#   packaging  scripts/package.sh: debhelper, the build dependencies of
#              debian/control, lintian, and for its install test debootstrap
#              and systemd-nspawn.
#
# Stages add up: `scripts/setup.sh demo tango`. LX_EXTRA_PACKAGES adds
# packages to any of them.
set -euo pipefail
cd "$(dirname "$0")/.."

build=(cmake ninja-build g++ libboost1.74-dev nlohmann-json3-dev)
packages=()
npm_packages=0
build_dependencies=0

add_stage() {
  case "$1" in
    demo) packages+=("${build[@]}") ;;
    tests)
      packages+=("${build[@]}" clang libclang-rt-14-dev clang-format googletest libgtest-dev libgmock-dev
                 libbenchmark-dev pkgconf python3 python3-venv python3-pip python3-setuptools python3-wheel
                 python3-hatchling libmodbus-dev chromium libhdf5-dev python3-h5py libtango-dev mono-mcs mono-runtime curl)
      npm_packages=1
      ;;
    windows)
      packages+=("${build[@]}" g++-mingw-w64-x86-64-posix wine64 googletest libgtest-dev libgmock-dev pkgconf python3
                 chromium mono-mcs mono-runtime curl nsis)
      npm_packages=1
      ;;
    tango) packages+=("${build[@]}" pkgconf libtango-dev) ;;
    packaging)
      packages+=(dpkg-dev debhelper fakeroot lintian debootstrap systemd-container)
      build_dependencies=1
      ;;
    *)
      echo "setup.sh: unknown stage $1 (demo, tests, windows, tango, packaging)" >&2
      exit 2
      ;;
  esac
}

if (($# == 0)); then set -- tests; fi
for stage in "$@"; do add_stage "$stage"; done
# shellcheck disable=SC2206 # a list of words
packages+=(${LX_EXTRA_PACKAGES:-})

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
updated=0
apt_install() {
  if ((!updated)); then
    $sudo apt-get update -q
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$@"
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Each once, in order.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk 'NF && !seen[$0]++')
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt_install "${missing[@]}"
fi

# The packages' build dependencies, as debian/control lists them.
if ((build_dependencies)) && ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  echo "installing the build dependencies of debian/control"
  if ((!updated)); then
    $sudo apt-get update -q
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get build-dep -y -q --no-install-recommends ./
fi

if ((npm_packages)); then
  if command -v npm >/dev/null; then
    if [ ! -d tests/browser/node_modules/playwright-core ]; then
      echo "installing the browser test's npm packages"
      (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
    fi
    if [ ! -d tests/files/node_modules/jcampconverter ] || [ ! -d tests/files/node_modules/spc-parser ]; then
      echo "installing the file readers' npm packages"
      (cd tests/files && npm ci --no-audit --no-fund --loglevel=error)
    fi
  else
    echo "npm is missing: the browser test and the file readers' test will be skipped"
  fi
fi
