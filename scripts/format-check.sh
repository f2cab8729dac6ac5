#!/usr/bin/env bash
# Checks that the C and C++ sources of the project are formatted as the
# .clang-format at the root says: include/, src/, tools/, tests/, bench/,
# fuzz/ and bindings/, every .c, .cc, .cpp, .h and .hpp that git tracks (or
# that is new and not ignored); files the build generates live in build
# folders and are not looked at. Changes nothing; fails naming each file
# that clang-format would change, with the command that fixes them.
#
# The tree is formatted with Debian bookworm's clang-format 14 (package
# clang-format, installed by scripts/setup.sh tests); clang-format-14 is
# taken when it is there, CLANG_FORMAT names another. Another major version
# may break lines differently: the check says so when it fails.
#
#   bash scripts/format-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."

folders=(include src tools tests bench fuzz bindings)
pattern='\.(c|cc|cpp|h|hpp)$'

tool=${CLANG_FORMAT:-}
if [ -z "$tool" ]; then
  if command -v clang-format-14 >/dev/null; then tool=clang-format-14; else tool=clang-format; fi
fi
if ! command -v "$tool" >/dev/null; then
  echo "format-check: $tool is not installed (bash scripts/setup.sh tests installs clang-format)" >&2
  exit 2
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- "${folders[@]}" | grep -E "$pattern" | sort -u)
else
  mapfile -t files < <(find "${folders[@]}" -name node_modules -prune -o -type f -print | grep -E "$pattern" | sort)
fi
# Files listed but gone from the work tree (deleted, not yet committed).
present=()
for f in "${files[@]}"; do [ -f "$f" ] && present+=("$f"); done
if ((${#present[@]} == 0)); then
  echo "format-check: no C or C++ sources found" >&2
  exit 2
fi

report=$(printf '%s\0' "${present[@]}" | xargs -0 "$tool" --style=file --dry-run --Werror 2>&1) && status=0 || status=$?
if ((status == 0)); then
  echo "format-check: ${#present[@]} files formatted as .clang-format says ($("$tool" --version | grep -o 'version [0-9.]*'))"
  exit 0
fi
mapfile -t bad < <(printf '%s\n' "$report" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning): ' | cut -d: -f1 | sort -u)
if ((${#bad[@]} == 0)); then
  # Not a formatting difference: clang-format itself failed.
  printf '%s\n' "$report" >&2
  echo "format-check: $tool failed (status $status)" >&2
  exit 2
fi
echo "format-check: ${#bad[@]} of ${#present[@]} files are not formatted as .clang-format says:" >&2
printf '  %s\n' "${bad[@]}" >&2
echo "fix them with: $tool -i ${bad[*]}" >&2
case "$("$tool" --version)" in
  *" version 14."*) ;;
  *) echo "(the tree is formatted with clang-format 14; this is $("$tool" --version))" >&2 ;;
esac
exit 1
