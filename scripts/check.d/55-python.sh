#!/usr/bin/env bash
# The kal Python package: its tests (pytest, hypothesis) against the library
# freshly built in build/default, named by KAL_LIBRARY; its types (mypy
# --strict); then the wheels.  The Linux wheel of that build is installed
# offline into fresh virtual environments, of Debian's Python and of every
# other Python 3.8 or later the machine has under ~/.pyenv, and used there
# without KAL_LIBRARY; the package's tests run against the one installed for
# Debian's Python.  The Windows wheel of the mingw build (built here unless
# the windows step made it) is checked for its contents and tags, and the
# source is installed with pip, offline, into a fresh environment.
set -euo pipefail
"$KAL_ROOT/scripts/deps.sh" python3 python3-pytest python3-pip python3-venv python3-hypothesis python3-mypy \
  cmake ninja-build g++ g++-mingw-w64-x86-64 libcli11-dev nlohmann-json3-dev
cd "$KAL_ROOT"
build="$KAL_ROOT/build/default"
[ -e "$build/build.ninja" ] || cmake --preset default >/dev/null
cmake --build --preset default
export KAL_LIBRARY="$build/libkal.so.1"
version=$(sed -n 's/^#define KAL_VERSION_STRING "\(.*\)"$/\1/p' include/kal/kal.h)
# Debian's interpreter, which has the packages just installed.
py=/usr/bin/python3
$py -m pytest -q -p no:cacheprovider python/tests
(cd python && $py -m mypy --strict --no-incremental --cache-dir=/dev/null kal)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
use_check='
import importlib.metadata, os, sys, kal
assert "KAL_LIBRARY" not in os.environ
assert kal.__version__ == importlib.metadata.version("kal") == sys.argv[1], kal.__version__
assert kal.library_path == os.path.join(os.path.dirname(kal.__file__), sys.argv[2]), kal.library_path
deck = kal.Deck.from_cards(["T 1   WHEEL"])
deck.write("w.enc")
assert list(kal.Deck.read("w.enc")) == ["T 1   WHEEL"]
'

# The Linux wheel.
wheel="$build/python/kal-$version-py3-none-linux_x86_64.whl"
$py python/tests/wheel_contents.py "$wheel" linux_x86_64 python data/kal.key
pythons=("$py")
for other in "$HOME"/.pyenv/versions/3.*/bin/python3; do
  [ -x "$other" ] && "$other" -c 'import sys; sys.exit(sys.version_info < (3, 8))' 2>/dev/null && pythons+=("$other")
done
n=0
for python in "${pythons[@]}"; do
  n=$((n + 1))
  env="$work/env$n"
  "$python" -m venv "$env"
  "$env/bin/python" -m pip install -q --no-index --disable-pip-version-check "$wheel"
  mkdir "$work/run$n"
  (cd "$work/run$n" && env -u KAL_LIBRARY "$env/bin/python" -c "$use_check" "$version" libkal.so.1)
  echo "Linux wheel: installed and used with $("$env/bin/python" -c 'import sys; print(sys.version.split()[0])')"
done
# The tests against the installed wheel: Debian's Python, whose own packages
# (pytest, hypothesis) the environment sees beside the wheel.
$py -m venv --system-site-packages "$work/tests-env"
"$work/tests-env/bin/python" -m pip install -q --no-index --disable-pip-version-check "$wheel"
(cd "$work" && env -u KAL_LIBRARY KAL_TEST_INSTALLED=1 "$work/tests-env/bin/python" -m pytest -q -p no:cacheprovider \
  "$KAL_ROOT/python/tests")

# The Windows wheel.
win_build="${KAL_WINDOWS_BUILD:-$KAL_ROOT/build/windows}"
win_wheel="$win_build/python/kal-$version-py3-none-win_amd64.whl"
if [ ! -e "$win_build/build.ninja" ]; then
  cmake -S . -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$KAL_ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DKAL_BUILD_TESTS=OFF -DKAL_BUILD_TOOLS=OFF >/dev/null
fi
cmake --build "$win_build" --target kal_python_wheel >/dev/null
$py python/tests/wheel_contents.py "$win_wheel" win_amd64 python data/kal.key
echo "Windows wheel: $(basename "$win_wheel"), contents and tags checked"

# The source, with pip alone, offline, into a fresh environment without the
# wheel package.
$py -m venv "$work/source-env"
"$work/source-env/bin/python" -m pip uninstall -y -q wheel >/dev/null 2>&1 || true
cp -r python "$work/source"
PIP_ROOT_USER_ACTION=ignore "$work/source-env/bin/python" -m pip install -q --no-index --disable-pip-version-check \
  "$work/source"
(cd "$work" && "$work/source-env/bin/python" -c '
import sys, kal
assert kal.__version__ == sys.argv[1], kal.__version__
assert kal.__file__.startswith(sys.prefix), kal.__file__
assert len(kal.Deck.from_cards(["T 1   PIP"])) == 1
' "$version")
ls "$work/source-env"/lib/python3*/site-packages/kal/py.typed >/dev/null
echo "python checks passed"
