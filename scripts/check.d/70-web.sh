#!/usr/bin/env bash
# The web page: the library built to WebAssembly with Debian's emscripten
# (the "web" preset), the page assembled in build/web/web/site; the golden
# set replayed through the module under node, then the page's tests in
# Debian's chromium, headless, driven by playwright-core (pinned in
# web/test/package-lock.json; it downloads no browser) against a static
# server on 127.0.0.1 and from disk.  Every conversion of the page is
# compared with the native tool's, so the native tool is built first.
set -euo pipefail
"$KAL_ROOT/scripts/deps.sh" cmake ninja-build g++ libcli11-dev nlohmann-json3-dev emscripten chromium nodejs
# npm comes with some builds of node and is a package of its own in Debian.
command -v npm >/dev/null || "$KAL_ROOT/scripts/deps.sh" npm
cd "$KAL_ROOT"

linux_tool="${KAL_LINUX_TOOL:-$KAL_ROOT/build/default/tools/kal/kal}"
if [ ! -x "$linux_tool" ]; then
  cmake --preset default >/dev/null && cmake --build --preset default --target kal_tool
fi

cmake --preset web >/dev/null
cmake --build --preset web
site="$KAL_ROOT/build/web/web/site"
module="$KAL_ROOT/build/web/web/kal-module.js"
echo "web module: $(stat -c %s "$module") bytes (the binary inside, base64)"

# The golden set and the calls' failures through the module, under node.
KAL_ROOT="$KAL_ROOT" KAL_MODULE="$module" KAL_TOOL="$linux_tool" node --test web/test/golden_node.js

# The test's packages, installed from the lock file into the build tree.
npm_dir="$KAL_ROOT/build/web/npm"
mkdir -p "$npm_dir"
cp web/test/package.json web/test/package-lock.json "$npm_dir/"
(cd "$npm_dir" && npm ci --no-audit --no-fund --prefer-offline --loglevel=error)

KAL_ROOT="$KAL_ROOT" KAL_SITE="$site" KAL_TOOL="$linux_tool" KAL_WEB_SCREENSHOT="${KAL_WEB_SCREENSHOT:-$KAL_ROOT/build/web/page.png}" \
  NODE_PATH="$npm_dir/node_modules" node --test web/test/page_test.js
echo "web checks passed"
