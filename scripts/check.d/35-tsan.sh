#!/usr/bin/env bash
# The whole suite again under the thread sanitizer (clang, RelWithDebInfo,
# preset tsan): any data race fails the test that caused it.  The threads
# test (tests/fault/threads_test.cpp) runs every entry point on 16 threads
# at once.  Two tests are left out, both run in every other build: one
# measures the peak resident memory of a call, which the sanitizer's shadow
# memory inflates; the other sends the tool signals while it waits in a read
# of a FIFO, where the sanitizer holds a signal back until the read returns,
# which it never does.
set -euo pipefail
"$KAL_ROOT/scripts/deps.sh" clang cmake ninja-build googletest libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev
cd "$KAL_ROOT"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cmake --preset tsan --fresh >/dev/null
cmake --build --preset tsan
ctest --preset tsan --timeout 300 \
  -E '^(KeyFile\.ReadOnlyAsFarAsItCanBeKeyText|CliSafetySignals\.FatalSignalMidConversionLeavesNothing)$'
