#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the Wine prefix of the
# Windows build (WINEPREFIX, made by scripts/windows.sh). Wine's crash
# debugger is off so that a crash always ends with a non-zero status.
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build-windows/wine}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
exec /usr/lib/wine/wine64 "$@"
