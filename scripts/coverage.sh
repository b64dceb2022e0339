#!/usr/bin/env bash
# Line and branch coverage of src/ by the whole test suite (g++ --coverage,
# gcov and lcov).  Usage: scripts/coverage.sh [BUILD_DIR] (default
# build/coverage).  Prints the summary and per-file figures; an HTML report
# lands in BUILD_DIR/coverage-html.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" lcov cmake ninja-build g++ googletest libgtest-dev libgmock-dev libcli11-dev
build=${1:-$root/build/coverage}
rc=(--rc lcov_branch_coverage=1)
(cd "$root" && cmake --preset coverage -B "$build" >/dev/null)
cmake --build "$build"
lcov --quiet --zerocounters --directory "$build"
(cd "$build" && ctest -j"$(nproc)" --output-on-failure >/dev/null) || { echo "tests failed" >&2; exit 1; }
lcov --quiet "${rc[@]}" --capture --directory "$build" --output-file "$build/all.info" 2>/dev/null
lcov --quiet "${rc[@]}" --extract "$build/all.info" "$root/src/*" --output-file "$build/src.info"
lcov "${rc[@]}" --list "$build/src.info"
lcov "${rc[@]}" --summary "$build/src.info"
genhtml --quiet "${rc[@]}" --output-directory "$build/coverage-html" "$build/src.info" >/dev/null 2>&1 || true
