"""The package builds, with nothing but the standard library, into wheels that carry what they need."""

import os
import pathlib
import subprocess
import sys
import tarfile
import zipfile

import pytest

from conftest import INSTALLED, ROOT

SOURCE = ROOT / "python"
KEY = ROOT / "data" / "kal.key"
sys.path.insert(0, str(SOURCE / "tests"))
from wheel_contents import problems  # noqa: E402

pytestmark = pytest.mark.skipif(INSTALLED, reason="builds from the source tree")


@pytest.fixture(scope="module")
def backend():
    sys.path.insert(0, str(SOURCE))
    import kal_build
    yield kal_build
    sys.path.remove(str(SOURCE))


def _fake_pe():
    """The first bytes of a 64-bit Windows DLL, enough to be told apart."""
    data = bytearray(512)
    data[:2] = b"MZ"
    data[0x3C:0x40] = (0x80).to_bytes(4, "little")
    data[0x80:0x86] = b"PE\0\0" + (0x8664).to_bytes(2, "little")
    return bytes(data)


def test_wheels_hold_the_package_and_are_reproducible(backend, tmp_path):
    pure = tmp_path / "pure" / backend.build_wheel(str(tmp_path / "pure"))
    assert problems(pure, None, SOURCE, KEY) == []
    library = os.environ.get("KAL_LIBRARY") or str(ROOT / "build" / "default" / "libkal.so.1")
    if not os.path.isfile(library):
        pytest.skip("no library of a build to carry")
    dll = tmp_path / "kal.dll"
    dll.write_bytes(_fake_pe())
    for platform, carried in (("linux_x86_64", library), ("win_amd64", dll)):
        made = []
        for n in range(2):
            folder = tmp_path / f"{platform}{n}"
            made.append(folder / backend.platform_wheel(str(folder), str(carried), str(KEY), platform))
        assert problems(made[0], platform, SOURCE, KEY) == []
        assert made[0].read_bytes() == made[1].read_bytes()
        with zipfile.ZipFile(made[0]) as archive:
            executable = archive.getinfo("kal/" + ("kal.dll" if platform == "win_amd64" else "libkal.so.1"))
            assert (executable.external_attr >> 16) & 0o777 == 0o755


def test_pip_settings_make_a_platform_wheel(backend, tmp_path):
    dll = tmp_path / "kal.dll"
    dll.write_bytes(_fake_pe())
    settings = {"library": str(dll), "key": str(KEY), "platform": "win_amd64"}
    wheel = tmp_path / backend.build_wheel(str(tmp_path), settings)
    assert problems(wheel, "win_amd64", SOURCE, KEY) == []
    with pytest.raises(SystemExit, match="missing: key, platform"):
        backend.build_wheel(str(tmp_path), {"library": str(dll)})


def test_a_wheel_of_the_wrong_platform_is_told(backend, tmp_path):
    dll = tmp_path / "kal.dll"
    dll.write_bytes(b"\x7fELF\x02\x01\x01" + bytes(100))  # an ELF file named kal.dll
    wheel = tmp_path / backend.platform_wheel(str(tmp_path), str(dll), str(KEY), "win_amd64")
    assert problems(wheel, "win_amd64", SOURCE, KEY) == ["kal/kal.dll is a unknown library, not win_amd64"]
    with pytest.raises(SystemExit, match="no key file"):
        backend.platform_wheel(str(tmp_path), str(dll), str(tmp_path / "none.key"), "win_amd64")


def test_sdist_and_metadata(backend, tmp_path):
    name = backend.build_sdist(str(tmp_path))
    version = backend.version()
    assert name == f"kal-{version}.tar.gz"
    with tarfile.open(tmp_path / name) as archive:
        members = set(archive.getnames())
    assert {f"kal-{version}/{n}" for n in ("PKG-INFO", "pyproject.toml", "kal_build.py", "kal/__init__.py",
                                            "kal/py.typed", "tests/conftest.py")} <= members
    info = tmp_path / backend.prepare_metadata_for_build_wheel(str(tmp_path))
    assert (info / "METADATA").read_text().startswith(f"Metadata-Version: 2.1\nName: kal\nVersion: {version}\n")


@pytest.mark.parametrize("isolation", [[], ["--no-build-isolation"]], ids=["isolated", "no isolation"])
def test_pip_installs_the_source_offline_in_a_fresh_environment(backend, tmp_path, isolation):
    # A fresh virtual environment holds pip (and perhaps setuptools) but no
    # wheel package: the build needs neither.
    subprocess.run([sys.executable, "-m", "venv", str(tmp_path / "env")], check=True)
    python = tmp_path / "env" / ("Scripts" if sys.platform == "win32" else "bin") / "python"
    subprocess.run([str(python), "-m", "pip", "uninstall", "-y", "-q", "wheel"], capture_output=True)
    run = subprocess.run([str(python), "-m", "pip", "install", "--no-index", "-q", *isolation, str(SOURCE)],
                         capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    check = ("import importlib.metadata as m, kal, sys; "
             "assert kal.__file__.startswith(sys.prefix), kal.__file__; print(m.version('kal'))")
    run = subprocess.run([str(python), "-c", check], capture_output=True, text=True, cwd=tmp_path)
    assert run.stdout.strip() == backend.version(), run.stderr
