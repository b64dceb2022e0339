#!/usr/bin/env bash
# The whole suite again under the address and undefined-behaviour sanitizers
# (clang, Debug): any out-of-bounds access, use after free, leak or undefined
# operation fails the test that caused it.
set -euo pipefail
"$KAL_ROOT/scripts/deps.sh" clang cmake ninja-build googletest libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev
cd "$KAL_ROOT"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cmake --workflow --preset asan --fresh
