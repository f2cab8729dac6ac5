#!/usr/bin/env bash
# Debian packages of this tree (amd64, bookworm), into build-deb/:
#   libtamsel-lx5lib0, liblx9lib0, liblxspectra0, liblxports0, liblxstation0
#                      the shared libraries, one package per SONAME;
#   liblxsensors-dev   headers, pkg-config files, the CMake package;
#   lxsensors-tools    lxcapture, lxview, lx5test, lxsim;
#   python3-lxsensors  the Python package;
#   lxtango            the Tango device server and its systemd unit;
# and the source package. Installs what the build needs (scripts/setup.sh
# packaging), builds with dpkg-buildpackage from a copy of the tree (the
# files git tracks or would track, as they are in the working tree), without
# the tests, and runs lintian on every package: any error or warning fails.
#
#   scripts/package.sh [--test]
#
# --test then installs the packages into a clean bookworm root and tries
# them there (scripts/package-test.sh). The version is the project's
# (project() in CMakeLists.txt); debian/changelog must name it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
began=$SECONDS

test_after=0
case "${1:-}" in
  --test) test_after=1 ;;
  "") ;;
  *)
    echo "usage: scripts/package.sh [--test]" >&2
    exit 2
    ;;
esac

bash scripts/setup.sh packaging
installed=$SECONDS

version=$(sed -n 's/^project(lxsensors VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -S Version)
if [ -z "$version" ] || [ "$version" != "$changelog" ]; then
  echo "package.sh: the project's version is ${version:-unknown} (CMakeLists.txt), debian/changelog's is" \
    "$changelog: add a changelog entry for $version" >&2
  exit 1
fi

out=$root/build-deb
rm -rf "$out"
src=$out/lxsensors-$version
mkdir -p "$src"
# The tree as it is, without build directories or anything git ignores.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
  tar -C "$root" --null -T - -cf - | tar -C "$src" -xf -

if command -v ccache >/dev/null; then export LX_COMPILER_LAUNCHER=ccache; fi
echo "== dpkg-buildpackage lxsensors $version"
# The system's tools only: a python3 or cmake of another installation
# earlier on PATH would build against itself.
(cd "$src" && env PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg-buildpackage -us -uc -jauto >"$out/build.log" 2>&1) || {
  tail -n 60 "$out/build.log" >&2
  echo "package.sh: the build failed; its log is $out/build.log" >&2
  exit 1
}
built=$SECONDS
rm -rf "$src"

echo "== lintian"
changes=$(ls "$out"/lxsensors_"$version"_*.changes)
lintian --fail-on error,warning --info "$changes" | tee "$out/lintian.log"
linted=$SECONDS

ls -1 "$out"/*.deb
echo "package.sh: setup $((installed - began)) s, build $((built - installed)) s, lintian $((linted - built)) s," \
  "total $((linted - began)) s"

if ((test_after)); then
  bash scripts/package-test.sh "$out"
fi
