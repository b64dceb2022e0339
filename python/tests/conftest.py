"""Shared fixtures of the kal package's tests.

The tests run against the library that KAL_LIBRARY names (scripts/check.d/
55-python.sh points it at the fresh build) or the one the package finds
(the one inside an installed wheel).
"""

import os
import pathlib
import sys
import tempfile

import pytest

# Hypothesis keeps its caches outside the folder the tests run from.
os.environ.setdefault("HYPOTHESIS_STORAGE_DIRECTORY",
                      os.path.join(tempfile.gettempdir(), "kal-python-tests-hypothesis"))

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The package of the source tree, unless the tests check an installed one
# (KAL_TEST_INSTALLED=1: the check step runs them against each wheel).
INSTALLED = os.environ.get("KAL_TEST_INSTALLED") == "1"
if not INSTALLED:
    sys.path.insert(0, str(ROOT / "python"))



def child_env(**changes):
    """The environment of a child interpreter that imports the package under test."""
    env = dict(os.environ)
    if not INSTALLED:
        env["PYTHONPATH"] = os.pathsep.join([str(ROOT / "python")] + [p for p in sys.path if p])
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


EXAMPLES = ROOT / "examples"
GOLDEN = ROOT / "tests" / "golden" / "expected"

# The imports of the golden set: name, sample deck, layout, part.
IMPORTS = [
    ("ge2.dav.std", "ge2.dav", "dav", "project"),
    ("ge2.dav.w", "ge2.dav", "dav", "all"),
    ("deck.lor.w", "deck.lor", "lor", "all"),
    ("deck.zun.w", "deck.zun", "zun", "all"),
]
PARTS = {"project": "std", "all": "w"}


@pytest.fixture(autouse=True)
def _plain_environment(monkeypatch):
    """No setting of the caller's environment changes what a test sees."""
    monkeypatch.delenv("KAL_KEY_FILE", raising=False)
    monkeypatch.delenv("KAL_INSTALL_DIR", raising=False)


def cards_text(deck):
    """The cards as the golden files hold them: one a line."""
    return "".join(card + "\n" for card in deck).encode("latin-1")


@pytest.fixture
def project(tmp_path):
    """A scrambled project file imported from the lor sample deck."""
    import kal

    path = tmp_path / "project.enc"
    kal.import_deck(EXAMPLES / "deck.lor", path, layout="lor", part="all", install_dir=EXAMPLES)
    return path
