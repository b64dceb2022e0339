"""The build backend of the kal Python package, standard library only.

pip builds the package with it (pyproject.toml names it), so that
`pip install ./python` works offline in any fresh virtual environment with
nothing installed: no setuptools, no wheel.  It makes

  - the pure wheel of the package (py3-none-any), which finds the library
    through KAL_LIBRARY, an installation or the system's library search;
  - a platform wheel carrying the library and its key file beside the
    package (py3-none-linux_x86_64, py3-none-win_amd64), which needs nothing
    else: `python3 kal_build.py wheel --library ... --key ... --platform ...`,
    as the build does for its own library, or `pip wheel ./python
    --config-settings library=... --config-settings key=...
    --config-settings platform=...`;
  - the .dist-info of an installation that puts the package in place itself
    (cmake --install, the Debian package): `python3 kal_build.py dist-info`;
  - the source archive (sdist) and an editable install.

Everything it writes is reproducible: the same sources give the same bytes.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import io
import os
import re
import stat
import sys
import tarfile
import zipfile
from typing import Dict, List, Optional, Sequence, Tuple

NAME = "kal"
HERE = os.path.dirname(os.path.abspath(__file__))
SUMMARY = ("Read, change and write scrambled project files and convert card files"
           " (binding of the kal library)")
# A fixed time for every member, so that builds are reproducible.
_STAMP = (2020, 1, 1, 0, 0, 0)
# The library's file name inside a platform wheel, by platform tag: the first
# name the package looks for beside itself.
LIBRARY_NAMES = {"win_amd64": "kal.dll", "win32": "kal.dll"}
DEFAULT_LIBRARY_NAME = "libkal.so.1"


def version() -> str:
    """The package's version, from kal/_version.py (the library's)."""
    with open(os.path.join(HERE, NAME, "_version.py"), encoding="utf-8") as file:
        found = re.search(r'^__version__ = "([^"]+)"$', file.read(), re.M)
    if not found:
        raise RuntimeError("kal/_version.py holds no __version__")
    return found.group(1)


def metadata() -> str:
    """The core metadata (METADATA, PKG-INFO), the README as its description."""
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as file:
        readme = file.read()
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {version()}\n"
        f"Summary: {SUMMARY}\n"
        "License: Proprietary\n"
        "Requires-Python: >=3.8\n"
        "Classifier: Programming Language :: Python :: 3\n"
        "Classifier: Typing :: Typed\n"
        "Description-Content-Type: text/markdown\n"
        "\n" + readme
    )


def _package_files() -> List[Tuple[str, str]]:
    """(name in the wheel, file) for every file of the package, sorted."""
    folder = os.path.join(HERE, NAME)
    found = [(f"{NAME}/{entry}", os.path.join(folder, entry)) for entry in os.listdir(folder)
             if entry.endswith(".py") or entry == "py.typed"]
    return sorted(found)


def _read(path: str) -> bytes:
    with open(path, "rb") as file:
        return file.read()


def _digest(data: bytes) -> str:
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def _dist_info_files(tag: str, purelib: bool, extra: Dict[str, str]) -> List[Tuple[str, bytes]]:
    wheel = ("Wheel-Version: 1.0\n"
             "Generator: kal_build\n"
             f"Root-Is-Purelib: {'true' if purelib else 'false'}\n"
             f"Tag: {tag}\n")
    files = [("METADATA", metadata()), ("WHEEL", wheel), ("top_level.txt", f"{NAME}\n")]
    files += sorted(extra.items())
    return [(name, text.encode("utf-8")) for name, text in files]


def _dist_info_name() -> str:
    return f"{NAME}-{version()}.dist-info"


def _write_wheel(directory: str, tag: str, members: List[Tuple[str, bytes, bool]],
                 purelib: bool) -> str:
    """Write the wheel of `members` (name, bytes, executable) and the dist-info."""
    dist_info = _dist_info_name()
    entries = list(members) + [(f"{dist_info}/{name}", data, False)
                               for name, data in _dist_info_files(tag, purelib, {})]
    record = "".join(f"{name},{_digest(data)},{len(data)}\n" for name, data, _ in entries)
    record += f"{dist_info}/RECORD,,\n"
    entries.append((f"{dist_info}/RECORD", record.encode("utf-8"), False))
    filename = f"{NAME}-{version()}-{tag}.whl"
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, filename)
    temporary = path + ".part"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, executable in entries:
            info = zipfile.ZipInfo(name, _STAMP)
            info.external_attr = ((0o755 if executable else 0o644) | stat.S_IFREG) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    os.replace(temporary, path)
    return filename


def _stripped(library: str, strip: str) -> bytes:
    """The library's bytes without its symbols for debugging, by `strip`."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory(prefix="kal-wheel-") as folder:
        copy = os.path.join(folder, os.path.basename(library))
        with open(copy, "wb") as file:
            file.write(_read(library))
        subprocess.run([strip, "--strip-unneeded", copy], check=True)
        return _read(copy)


def platform_wheel(directory: str, library: str, key: str, platform: str,
                   strip: Optional[str] = None) -> str:
    """The wheel for `platform` carrying `library` (stripped by the program
    `strip` when given) and the key file `key` in the package's folder, where
    the package and the library find them."""
    if not os.path.isfile(library):
        raise SystemExit(f"kal_build: no library file '{library}'")
    if not os.path.isfile(key):
        raise SystemExit(f"kal_build: no key file '{key}'")
    library_name = LIBRARY_NAMES.get(platform, DEFAULT_LIBRARY_NAME)
    members = [(name, _read(path), False) for name, path in _package_files()]
    data = _stripped(library, strip) if strip else _read(library)
    members += [(f"{NAME}/{library_name}", data, True),
                (f"{NAME}/kal.key", _read(key), False)]
    return _write_wheel(directory, f"py3-none-{platform}", sorted(members), purelib=False)


def write_dist_info(directory: str, installer: str = "") -> str:
    """The .dist-info folder of an installation that puts the package in
    place itself; importlib.metadata finds the version in it."""
    extra = {"INSTALLER": installer + "\n"} if installer else {}
    folder = os.path.join(directory, _dist_info_name())
    os.makedirs(folder, exist_ok=True)
    for name, data in _dist_info_files("py3-none-any", True, extra):
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)
    return folder


# ---- the build backend interface (PEP 517, PEP 660) ---------------------------------------


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, str]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, str]] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[Dict[str, str]] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Dict[str, str]] = None) -> str:
    return os.path.basename(write_dist_info(metadata_directory))


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, str]] = None,
                metadata_directory: Optional[str] = None) -> str:
    """The pure wheel; with the settings library, key and platform (pip's
    --config-settings) the platform wheel carrying them."""
    settings = config_settings or {}
    if any(name in settings for name in ("library", "key", "platform")):
        missing = [name for name in ("library", "key", "platform") if not settings.get(name)]
        if missing:
            raise SystemExit(f"kal_build: a platform wheel needs the settings library, key and platform;"
                             f" missing: {', '.join(missing)}")
        return platform_wheel(wheel_directory, settings["library"], settings["key"], settings["platform"],
                              settings.get("strip"))
    members = [(name, _read(path), False) for name, path in _package_files()]
    return _write_wheel(wheel_directory, "py3-none-any", members, purelib=True)


def build_editable(wheel_directory: str, config_settings: Optional[Dict[str, str]] = None,
                   metadata_directory: Optional[str] = None) -> str:
    """A wheel whose .pth puts this folder on sys.path: the sources in use."""
    members = [(f"_{NAME}_editable.pth", (HERE + "\n").encode(sys.getfilesystemencoding()), False)]
    return _write_wheel(wheel_directory, "py3-none-any", members, purelib=True)


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, str]] = None) -> str:
    base = f"{NAME}-{version()}"
    names = ["pyproject.toml", "README.md", "kal_build.py"]
    names += [name for name, _ in _package_files()]
    tests = os.path.join(HERE, "tests")
    if os.path.isdir(tests):
        names += sorted(f"tests/{entry}" for entry in os.listdir(tests) if entry.endswith(".py"))
    os.makedirs(sdist_directory, exist_ok=True)
    filename = f"{base}.tar.gz"
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as archive:
        members = [(f"{base}/PKG-INFO", metadata().encode("utf-8"))]
        members += [(f"{base}/{name}", _read(os.path.join(HERE, name))) for name in names]
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(data), 0o644, 1577836800
            archive.addfile(info, io.BytesIO(data))
    import gzip
    with open(os.path.join(sdist_directory, filename), "wb") as file:
        with gzip.GzipFile(filename="", mode="wb", fileobj=file, mtime=0) as packed:
            packed.write(buffer.getvalue())
    return filename


# ---- the build's own use -------------------------------------------------------------------


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(prog="kal_build.py", description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    wheel = commands.add_parser("wheel", help="a platform wheel carrying the library and its key file")
    wheel.add_argument("--library", required=True, help="libkal.so.1 or kal.dll")
    wheel.add_argument("--key", required=True, help="the key file, kal.key")
    wheel.add_argument("--platform", required=True, help="the platform tag: linux_x86_64, win_amd64")
    wheel.add_argument("--out", required=True, help="the folder of the wheel")
    wheel.add_argument("--strip", help="the strip program that takes the library's debugging symbols out")
    pure = commands.add_parser("pure", help="the pure wheel, as pip builds it")
    pure.add_argument("--out", required=True)
    info = commands.add_parser("dist-info", help="the .dist-info of an installation")
    info.add_argument("--out", required=True)
    info.add_argument("--installer", default="", help="what INSTALLER names (none by default)")
    args = parser.parse_args(argv)
    if args.command == "wheel":
        print(os.path.join(args.out, platform_wheel(args.out, args.library, args.key, args.platform,
                                                     args.strip)))
    elif args.command == "pure":
        print(os.path.join(args.out, build_wheel(args.out)))
    else:
        write_dist_info(args.out, args.installer)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
