"""An unusable library is an ImportError saying why, at once; never a hang or a crash later."""

import ctypes.util
import os
import subprocess
import sys

import pytest

from conftest import child_env


def _import(env_library, cwd):
    env = child_env(KAL_LIBRARY=env_library)
    # A FIFO opened by the loader would block for ever: the timeout is the failure.
    return subprocess.run([sys.executable, "-c", "import kal"], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=60)


def _libc():
    return ctypes.util.find_library("c") or "libc.so.6"


CASES = [
    # what, how to make it (in the test's folder), the reason after the path
    ("a missing file", lambda d: d / "nosuch.so", "No such file or directory"),
    ("a FIFO", lambda d: (os.mkfifo(d / "fifo"), d / "fifo")[1], "not a regular file"),
    ("a folder", lambda d: d, "not a regular file"),
    ("an empty file", lambda d: ((d / "empty.so").write_bytes(b""), d / "empty.so")[1], "cannot"),
    ("the C runtime, by name", lambda d: _libc(), "no kal library: it has no function kal_imp"),
]


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX file kinds")
@pytest.mark.parametrize("make, reason", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_unusable_library_named_by_kal_library(tmp_path, make, reason):
    named = str(make(tmp_path))
    run = _import(named, tmp_path)
    assert run.returncode == 1
    last = run.stderr.strip().splitlines()[-1]
    shown = named if os.sep not in named else os.path.abspath(named)
    assert last.startswith(f"ImportError: kal: cannot load the library named by KAL_LIBRARY, '{shown}': ")
    if reason != "cannot":
        assert last.endswith(reason)


def test_relative_kal_library_is_taken_from_the_folder_at_import(tmp_path):
    import kal
    os.symlink(kal.library_path, tmp_path / "libkal.so.1")
    env = child_env(KAL_LIBRARY="./libkal.so.1")
    run = subprocess.run([sys.executable, "-c", "import os, kal; os.chdir('/'); print(kal.library_path)"],
                         env=env, cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert run.stdout.strip() == str(tmp_path / "libkal.so.1"), run.stderr
