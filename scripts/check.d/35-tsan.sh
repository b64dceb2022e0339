#!/usr/bin/env bash
# The whole suite again under the thread sanitizer (clang, RelWithDebInfo,
# preset tsan): any data race fails the test that caused it.  The threads
# test (tests/fault/threads_test.cpp) runs every entry point on 16 threads
# at once.  One test is left out: it measures the peak resident memory of a
# call, which the sanitizer's shadow memory inflates (it runs in every other
# build).
set -euo pipefail
"$KAL_ROOT/scripts/deps.sh" clang cmake ninja-build googletest libgtest-dev libgmock-dev libcli11-dev
cd "$KAL_ROOT"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cmake --preset tsan --fresh >/dev/null
cmake --build --preset tsan
ctest --preset tsan -E '^KeyFile\.ReadOnlyAsFarAsItCanBeKeyText$'
