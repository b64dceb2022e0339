#!/usr/bin/env bash
# The main job: build kal, import the sample dav deck with the default
# arguments, export the result with the default export, and show what was
# done: the commands, the files they wrote and what kal reads back from them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" cmake ninja-build g++ libcli11-dev
(cd "$root" && cmake --preset demo >/dev/null)
cmake --build "$root/build/demo" >/dev/null
kal_bin="$root/build/demo/tools/kal/kal"
kal() { "$kal_bin" "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/ge2.dav" "$work/"
cd "$work"
export KAL_INSTALL_DIR="$root/examples"   # holds the reference cards M_X.IND

# Print a command line, then run it.
run() {
  echo "\$ $*"
  "$@"
}

kal --version
echo "# import: ge2.dav -> a.enc (the defaults: dav layout, project part)"
run kal import
echo "# export: a.enc -> a.vek (the defaults: zun layout, project part)"
run kal export
run kal verify a.enc
run kal info a.enc
run kal dump --number --records 1-6 a.enc
run cat a.vek
ls -l ge2.dav a.enc a.vek
