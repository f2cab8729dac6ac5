#!/usr/bin/env bash
# The Windows stage: installs the mingw-w64 cross compilers (posix threads)
# and Wine when missing, cross-builds the DLLs, programs and tests into
# build-windows/, runs the tests under Wine (the unit suites, the DLLs'
# export tables, the serial backend on a COM port mapped to lxsim,
# lx5test.exe and lxcapture.exe end to end on COM24, the README's first
# commands with the emulator inside the programs, and the browser test
# against lxview.exe --sim), and makes the zip and the installer for
# Windows users (build-windows/lxsensors-<version>-windows-x64.zip and
# ...-windows-x64-setup.exe): the zip is checked against the table of
# docs/windows.md, and the installer is run under Wine in a prefix of its
# own (install, the programs from the installed folder, uninstall).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds() { date +%s.%N; }
t0=$(seconds)

bash scripts/setup.sh windows
t_install=$(seconds)

# The Linux side of the tests: the emulator, and the end-to-end tests that
# drive the Windows programs.
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DLX_WERROR=ON >/dev/null
fi
cmake --build build --target lxsim console_e2e_tests lxcapture_e2e_tests

# One Wine prefix for the run, made before the build (test discovery on a
# fresh prefix can take longer than CTest waits), and one persistent Wine
# server for it: a program then starts in about 0.1 s instead of 1.4 s.
export WINEPREFIX=$root/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
# Makes the prefix when there is none, and in any case starts Wine's helper
# processes (services, devices) now, with their output going nowhere: started
# by the first test program instead, they would hold its output pipe open
# for as long as the server lives.
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 </dev/null
t_prefix=$(seconds)

cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DLX_WERROR=ON \
  -DLX_HOST_BUILD_DIR="$root/build" -DLX_WINEPREFIX="$WINEPREFIX" >/dev/null
cmake --build build-windows
t_build=$(seconds)

# Now and then Wine fails to start a program: it ends at once, having
# printed nothing (about once in 1200 starts, under load). A test that fails
# therefore runs once more; its first failure and output stay in the log,
# and a test that fails both times fails the stage.
ctest --test-dir build-windows --output-on-failure -j2 --repeat until-pass:2
t_test=$(seconds)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
zip=build-windows/lxsensors-$version-windows-x64.zip
installer=build-windows/lxsensors-$version-windows-x64-setup.exe
rm -f "$zip" "$installer"
(cd build-windows && cpack -G ZIP >/dev/null && cpack -G NSIS >/dev/null)
ls "$zip" "$installer"
t_zip=$(seconds)

python3 tests/windows/package_contents_test.py "$zip" docs/windows.md
bash tests/windows/installer_test.sh "$installer" "$zip" docs/windows.md
t_checks=$(seconds)

awk -v a="$t0" -v b="$t_install" -v c="$t_prefix" -v d="$t_build" -v e="$t_test" -v f="$t_zip" -v g="$t_checks" 'BEGIN {
  printf "windows stage: install %.0f s, wine prefix %.0f s, build %.0f s, tests %.0f s, zip and installer %.0f s, " \
         "their tests %.0f s, total %.0f s\n", b - a, c - b, d - c, e - d, f - e, g - f, g - a }'
