#!/usr/bin/env bash
# The main job: build kal, import the sample dav deck with the default
# arguments, then export the result with the default export, and show what
# was done.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" cmake ninja-build g++ libcli11-dev
cmake -S "$root" -B "$root/build/demo" -G Ninja -DKAL_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/demo" >/dev/null
kal="$root/build/demo/tools/kal/kal"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/ge2.dav" "$work/"
cd "$work"
export KAL_INSTALL_DIR="$root/examples"   # holds the reference cards M_X.IND
echo "\$ kal import            # ge2.dav -> a.enc (dav layout, project part)"
"$kal" import
echo "\$ kal export            # a.enc -> a.vek (zun layout, project part)"
"$kal" export
echo "\$ kal info a.enc"
"$kal" info a.enc
echo "\$ cat a.vek"
cat a.vek
