"""The examples of the README, docs/python.md and the docstrings run as written."""

import doctest
import os
import pathlib
import pydoc
import re
import runpy
import subprocess
import sys

import pytest

import kal
from conftest import EXAMPLES, ROOT

HEAD, RECORD = 40320, 320


def _python_blocks(path):
    return re.findall(r"```python\n(.*?)```", path.read_text(), re.S)


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """A folder of two project files and one broken file, the current folder."""
    for name in ("a", "b"):
        kal.import_deck(EXAMPLES / "ge2.dav", tmp_path / f"{name}.enc", install_dir=EXAMPLES)
    (tmp_path / "broken.enc").write_bytes(b"x")
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_readme_example(folder):
    (block,) = _python_blocks(ROOT / "README.md")
    before = (folder / "a.enc").read_bytes()
    exec(compile(block, "README.md", "exec"), {})
    after = (folder / "a.enc").read_bytes()
    changed = {(i - HEAD) // RECORD for i in range(len(after)) if before[i] != after[i]}
    # Only the city changed: every other field of the card, its date and flags too, is kept.
    assert changed == {2}
    assert kal.Deck.read("a.enc")[2] == \
        "T 2   01                       DALLAS TX                          20261130I-P"


def _script(block, folder, monkeypatch, capsys):
    script = folder / "script.py"
    script.write_text(block)
    monkeypatch.setattr(sys, "argv", [str(script), str(folder)])
    with pytest.raises(SystemExit) if "sys.exit" in block else _nothing():
        runpy.run_path(str(script), run_name="__main__")
    return capsys.readouterr().out


class _nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def test_worked_scripts(folder, monkeypatch, capsys):
    check, retitle = _python_blocks(ROOT / "docs" / "python.md")
    out = _script(check, folder, monkeypatch, capsys)
    assert f"{folder}/broken.enc: Cannot open file '{folder}/broken.enc'" in out
    assert re.search(r"a\.enc: ok, \d+ cards, T 1   NORTH RIDGE", out)
    (folder / "broken.enc").unlink()
    out = _script(retitle, folder, monkeypatch, capsys)
    assert out.count("-T 3   BASE ESTIMATE, CLASS 3") == 2 and out.count("+T 3   BASE ESTIMATE, CLASS 2") == 2
    assert _script(retitle, folder, monkeypatch, capsys) == ""  # a second run changes nothing


@pytest.mark.parametrize("module", ["kal", "kal._deck", "kal._errors", "kal._stream"])
def test_docstring_examples(module, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    __import__(module)
    failures, _ = doctest.testmod(sys.modules[module])
    assert failures == 0


def test_help_and_version():
    text = pydoc.render_doc(kal, renderer=pydoc.plaintext)  # what help(kal) shows
    for word in ("Latin-1", "KAL_LIBRARY", "import_deck", "keep_key_material", "CardError"):
        assert word in text
    header = (ROOT / "include" / "kal" / "kal.h").read_text()
    assert f'#define KAL_VERSION_STRING "{kal.__version__}"' in header


def test_no_library_is_a_clear_import_error(tmp_path):
    # The package alone, copied where no library lies beside it.
    package = tmp_path / "kal"
    package.mkdir()
    for source in (ROOT / "python" / "kal").glob("*.py"):
        (package / source.name).write_bytes(source.read_bytes())
    env = {k: v for k, v in os.environ.items() if k not in ("KAL_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(tmp_path)
    run = subprocess.run([sys.executable, "-c", "import kal"], env=env, capture_output=True, text=True)
    if run.returncode == 0:
        pytest.skip("a kal library is installed on this system")
    assert f"looked for: {package}/libkal.so.1; {package}/libkal.so; libkal.so.1 (system library search)" \
        in run.stderr and "KAL_LIBRARY" in run.stderr
    env["KAL_LIBRARY"] = str(tmp_path / "nosuch.so")
    run = subprocess.run([sys.executable, "-c", "import kal"], env=env, capture_output=True, text=True)
    assert f"ImportError: kal: cannot load the library named by KAL_LIBRARY, '{tmp_path}/nosuch.so'" \
        in run.stderr
