#!/usr/bin/env bash
# export_table_test.sh OBJDUMP DLL DEF: the DLL's export table holds exactly
# the names of its module-definition file (made from the library's version
# script), undecorated, and nothing else.
set -euo pipefail
objdump=$1 dll=$2 def=$3
expected=$(sed -n '/^EXPORTS/,$p' "$def" | tail -n +2 | awk 'NF { print $1 }' | sort)
actual=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | tail -n +2 |
         sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
[ -n "$expected" ] || { echo "no names in $def" >&2; exit 1; }
if [ "$expected" != "$actual" ]; then
  echo "export table of $(basename "$dll") differs from $(basename "$def"):" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
# The DLL needs nothing beyond the system's own DLLs.
if "$objdump" -p "$dll" | grep -i 'DLL Name:' | grep -viE 'kernel32|msvcrt|advapi32|user32|ntdll|api-ms-win' >&2; then
  echo "$(basename "$dll") imports a DLL that Windows does not ship" >&2
  exit 1
fi
echo "$(basename "$dll"): $(echo "$actual" | wc -l) exports, as listed"
