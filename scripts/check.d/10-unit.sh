#!/usr/bin/env bash
# The library, the tool and the whole test suite with g++, warnings as errors.
# The shells are there for the tests of the tool's completions.
set -euo pipefail
"$KAL_ROOT/scripts/deps.sh" cmake ninja-build g++ googletest libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev python3 \
  bash-completion zsh fish neovim
cd "$KAL_ROOT"
cmake --workflow --preset default --fresh
