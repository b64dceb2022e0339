#!/usr/bin/env bash
# The library, the tool and the whole test suite with g++, warnings as errors.
set -euo pipefail
"$KAL_ROOT/scripts/deps.sh" cmake ninja-build g++ googletest libgtest-dev libgmock-dev libcli11-dev python3
cd "$KAL_ROOT"
cmake --workflow --preset default --fresh
