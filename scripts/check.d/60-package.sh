#!/usr/bin/env bash
# Install kal into a temporary prefix and use it as an outside project would:
# a small C program built once through find_package(kal) and once through
# pkg-config runs a round trip through the exported functions, with the key
# file the library finds in its installed place.  Then build the Debian
# package, list it, unpack it into a temporary root and use the tool and its
# bash completion from there, the Python module from both, and the web page
# from its installed folder in headless Chromium.  The build is configured
# for /usr so that the library lands in Debian's lib/<multiarch> directory,
# the deepest layout it must cope with.  Last the Windows zip and the
# Windows Installer package, which is installed, upgraded and removed under
# Wine (tests/windows/msi_test.sh).  With KAL_PACKAGE_DIR set, the packages
# built are left in that folder.
set -euo pipefail
"$KAL_ROOT/scripts/deps.sh" cmake ninja-build g++ gcc libcli11-dev nlohmann-json3-dev pkgconf dpkg-dev file \
  g++-mingw-w64-x86-64 unzip python3 emscripten nodejs chromium wixl msitools wine binutils
command -v npm >/dev/null || "$KAL_ROOT/scripts/deps.sh" npm
cd "$KAL_ROOT"
# Both build directories can be moved by the environment.
build="${KAL_PACKAGE_BUILD:-$KAL_ROOT/build/package}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Whatever the caller set, the installed library must find its own key file.
unset KAL_KEY_FILE KAL_INSTALL_DIR

# The web page, which every package carries.
cmake --preset web >/dev/null
cmake --build --preset web >/dev/null
site="$KAL_ROOT/build/web/web/site"

cmake --preset package -B "$build" --fresh -DKAL_WEB_SITE="$site" >/dev/null
cmake --build "$build"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed files:"
sed "s|^$prefix|  <prefix>|; \$a\\" "$build/install_manifest.txt"

version=$(sed -n 's/^#define KAL_VERSION_STRING "\(.*\)"$/\1/p' include/kal/kal.h)
[ "$("$prefix/bin/kal" --version)" = "kal $version" ] || { echo "kal --version does not say $version"; exit 1; }
libdir=$(dirname "$(find "$prefix" -name 'libkal.so.1' | head -n 1)")
[ -e "$libdir/libkal.so.1" ] && [ -e "$libdir/libkal.so" ] || { echo "libkal.so symlinks missing"; exit 1; }

# The consumer through the CMake package.  The version file accepts the same
# major version only.
cmake -S tests/consumer -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
mkdir "$work/run-cmake"
"$work/with-cmake/kal_consumer" examples/deck.lor "$work/run-cmake"
# The deck example, built by the same project: one card of the consumer's
# scrambled file changed in place, every byte outside its record kept.
cp "$work/run-cmake/first.enc" "$work/edited.enc"
"$work/with-cmake/deck_edit" "$work/edited.enc" 2 "T 2   CHANGED BY THE PACKAGE CHECK" >/dev/null
record_from=$((40320 + 2 * 320)) record_to=$((40320 + 3 * 320))
changed=$({ cmp -l "$work/run-cmake/first.enc" "$work/edited.enc" || true; } | awk -v a="$record_from" -v b="$record_to" \
  '{ n++; if ($1 - 1 < a || $1 - 1 >= b) out++ } END { print n + 0, out + 0 }')
[ "${changed#* }" = 0 ] && [ "${changed% *}" -gt 0 ] \
  || { echo "deck_edit changed bytes outside the card's record (changed, outside: $changed)"; exit 1; }
for refused in 0.9 2.0; do
  if cmake -S tests/consumer -B "$work/refuse-$refused" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
       -DKAL_WANTED_VERSION=$refused >/dev/null 2>&1; then
    echo "find_package(kal $refused) accepted version $version"; exit 1
  fi
done

# The consumer through pkg-config and the plain C compiler.
mkdir "$work/with-pc" "$work/run-pc"
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kal)
[ "$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion kal)" = "$version" ] \
  || { echo "kal.pc does not say version $version"; exit 1; }
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror -pedantic tests/consumer/consumer.c $flags -o "$work/with-pc/kal_consumer"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror -pedantic examples/deck_edit.c $flags -o "$work/with-pc/deck_edit"
LD_LIBRARY_PATH="$libdir" "$work/with-pc/kal_consumer" examples/deck.lor "$work/run-pc"
cmp "$work/run-cmake/first.lor" "$work/run-pc/first.lor"
LD_LIBRARY_PATH="$libdir" "$work/with-pc/deck_edit" "$work/run-pc/first.enc" 2 "T 2   CHANGED BY THE PACKAGE CHECK" \
  >/dev/null
# A moved installation still finds its key file, and its Python module its library.
mv "$prefix" "$work/moved"
mkdir "$work/run-moved"
LD_LIBRARY_PATH="${libdir/#$prefix/$work/moved}" "$work/with-pc/kal_consumer" examples/deck.lor "$work/run-moved"
(cd "$work/run-moved" && env -u KAL_LIBRARY PYTHONPATH="$work/moved/lib/python3/dist-packages" /usr/bin/python3 -c '
import sys, kal
assert kal.library_path.startswith(sys.argv[1]), kal.library_path
import importlib.metadata
assert importlib.metadata.version("kal") == kal.__version__
kal.import_deck(sys.argv[2], "py.enc", layout="lor", part="all")
' "$work/moved" "$KAL_ROOT/examples/deck.lor")

# The Debian package: its contents, then the tool run from an unpacked root.
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/kal_"$version"_*.deb)
echo "$(basename "$deb"):"
dpkg-deb -c "$deb" | awk '{ print "  " $6 ($7 ? " " $7 " " $8 : "") }'
listing=$(dpkg-deb -c "$deb")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for want in usr/bin/kal usr/include/kal/kal.h usr/include/kal/deck.h usr/include/kal/format.h usr/share/kal/kal.key usr/share/man/man1/kal.1.gz \
            usr/lib/$multiarch/libkal.so.1 usr/lib/$multiarch/libkal.so.$version \
            usr/lib/$multiarch/cmake/kal/kalConfig.cmake usr/lib/$multiarch/pkgconfig/kal.pc \
            usr/share/bash-completion/completions/kal usr/share/zsh/site-functions/_kal \
            usr/share/fish/vendor_completions.d/kal.fish usr/share/kal/completions/kal.ps1 \
            usr/lib/python3/dist-packages/kal/__init__.py usr/lib/python3/dist-packages/kal/py.typed \
            usr/lib/python3/dist-packages/kal-$version.dist-info/METADATA usr/share/doc/kal/docs/python.md \
            usr/share/kal/web/index.html usr/share/kal/web/kal-worker.js usr/share/doc/kal/README.md \
            usr/share/doc/kal/docs/cli.md; do
  grep -q "\./$want\( \|$\)" <<<"$listing" || { echo "the package lacks $want"; exit 1; }
done
dpkg-deb -x "$deb" "$work/root"
tool="$work/root/usr/bin/kal"
ldd "$tool" | grep -q "libkal.so.1 => $work/root/usr/" \
  || { echo "the unpacked tool does not load the unpacked library"; ldd "$tool"; exit 1; }
mkdir "$work/run-deb"
(cd "$work/run-deb" && "$tool" call kal_imp -w -lor -de "$KAL_ROOT/examples/deck.lor" deck.enc \
  && "$tool" call kal_exp -w -lor -ed deck.enc deck.lor)
cmp "$work/run-cmake/first.lor" "$work/run-deb/deck.lor"
# The packaged Python module loads the packaged library and converts.
(cd "$work/run-deb" && env -u KAL_LIBRARY PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import sys, kal
assert kal.__file__.startswith(sys.argv[1]) and kal.library_path.startswith(sys.argv[1] + "/usr/lib/"), kal.library_path
import importlib.metadata
assert importlib.metadata.version("kal") == kal.__version__
kal.export("deck.enc", "py.lor", layout="lor", part="all")
' "$work/root")
cmp "$work/run-deb/deck.lor" "$work/run-deb/py.lor"
# The packaged bash completion completes a command.
offered=$(bash -c '. "$1"; COMP_WORDS=(kal exp); COMP_CWORD=1; _kal; echo "${COMPREPLY[*]}"' bash \
  "$work/root/usr/share/bash-completion/completions/kal")
[ "$offered" = export ] || { echo "the packaged bash completion offers '$offered' for 'kal exp'"; exit 1; }

# The packaged page, opened from its installed folder in headless Chromium,
# imports a sample deck into the cards the packaged tool makes of it (the
# page's own test "works opened from disk", with the page and the tool of
# the unpacked package).
npm_dir="$KAL_ROOT/build/web/npm"
mkdir -p "$npm_dir"
cp web/test/package.json web/test/package-lock.json "$npm_dir/"
(cd "$npm_dir" && npm ci --no-audit --no-fund --prefer-offline --loglevel=error)
page_log="$work/page.log"
if ! KAL_ROOT="$KAL_ROOT" KAL_SITE="$work/root/usr/share/kal/web" KAL_TOOL="$tool" NODE_PATH="$npm_dir/node_modules" \
     node --test --test-name-pattern='works opened from disk' web/test/page_test.js >"$page_log" 2>&1 \
   || ! grep -q '^# pass [1-9]' "$page_log"; then
  cat "$page_log"; echo "the .deb's page did not convert from its installed folder"; exit 1
fi
echo "the .deb's page converts from /usr/share/kal/web in headless Chromium"

# The Windows zip from a cross build of the library and the tool.
win_build="${KAL_PACKAGE_WINDOWS_BUILD:-$KAL_ROOT/build/package-windows}"
cmake --preset package-windows -B "$win_build" --fresh -DKAL_WEB_SITE="$site" >/dev/null
cmake --build "$win_build" >/dev/null
(cd "$win_build" && cpack -G ZIP -B "$work/zip" >/dev/null)
zip="$work/zip/kal-$version-win64.zip"
echo "$(basename "$zip"):"
zip_listing=$(unzip -Z1 "$zip")
sed 's/^/  /' <<<"$zip_listing"
for want in README.txt bin/kal.dll bin/kal.exe bin/kal.key share/kal/completions/kal.ps1 lib/kal.lib lib/kal.def include/kal/kal.h \
            include/kal/deck.h include/kal/format.h lib/cmake/kal/kalConfig.cmake \
            python/kal-$version-py3-none-win_amd64.whl share/doc/kal/docs/python.md share/kal/web/index.html \
            share/kal/web/kal-worker.js share/doc/kal/README.md share/doc/kal/docs/windows.md; do
  grep -qx "kal-$version-win64/$want" <<<"$zip_listing" || { echo "the zip lacks $want"; exit 1; }
done
# The zip's kal.def lists every function of both headers.
def_names=$(unzip -p "$zip" "kal-$version-win64/lib/kal.def" | awk '/^ +kal_/ {print $1}' | LC_ALL=C sort | tr '\n' ' ')
header_names=$(cat include/kal/kal.h include/kal/deck.h | sed -n 's/^KAL_API [^(]*[ *]\(kal_[a-z_]*\)(.*/\1/p' \
  | LC_ALL=C sort | tr '\n' ' ')
[ "$def_names" = "$header_names" ] || { echo "the zip's kal.def lists: $def_names"; echo "the headers declare: $header_names"; exit 1; }
# The zip's wheel carries a 64-bit kal.dll and the key file.
unzip -q "$zip" "kal-$version-win64/python/*" -d "$work/unzipped"
python3 python/tests/wheel_contents.py "$work/unzipped/kal-$version-win64/python/kal-$version-py3-none-win_amd64.whl" \
  win_amd64 python data/kal.key

# The Windows Installer package, and one of a lower version from the same
# build for the upgrade, under Wine.
cmake --build "$win_build" --target kal_msi >/dev/null
msi="$win_build/kal-$version-win64.msi"
echo "$(basename "$msi"): $(msiinfo export "$msi" File | awk -F '\t' 'NR > 3' | wc -l) files"
cmake -DKAL_MSI_BUILD="$win_build" -DKAL_MSI_VERSION=0.9.0 -DKAL_MSI_OUTPUT="$work/kal-0.9.0-win64.msi" \
  -P cmake/msi.cmake >/dev/null
bash tests/windows/msi_test.sh "$msi" "$work/kal-0.9.0-win64.msi" "$tool"

if [ -n "${KAL_PACKAGE_DIR:-}" ]; then
  mkdir -p "$KAL_PACKAGE_DIR"
  left=("$deb" "$zip" "$msi" "$build"/python/kal-*.whl "$win_build"/python/kal-*.whl)
  cp "${left[@]}" "$KAL_PACKAGE_DIR/"
  echo "packages left in $KAL_PACKAGE_DIR:" "${left[@]##*/}"
fi
echo "package checks passed"
