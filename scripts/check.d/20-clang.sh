#!/usr/bin/env bash
# The same build and suite with clang, warnings as errors.
set -euo pipefail
"$KAL_ROOT/scripts/deps.sh" clang
cd "$KAL_ROOT"
cmake --workflow --preset clang --fresh
