"""The conversions that would destroy a file are refused before anything is
written, by the library's plan (kal/plan.h), with its reason."""

import os
import shutil

import pytest

import kal
from conftest import EXAMPLES


@pytest.fixture
def files(tmp_path, project):
    deck = tmp_path / "deck.lor"
    shutil.copy(EXAMPLES / "deck.lor", deck)
    return {"enc": project, "deck": deck}


CASES = [
    # (what, call, the file that must stay as it was, status, reason)
    ("export onto its own source",
     lambda f: kal.export(f["enc"], f["enc"], "lor", "all"), "enc", 3, "are the same file"),
    ("export of a read deck onto its source",
     lambda f: kal.Deck.read(f["enc"]).export(f["enc"], "lor"), "enc", 3, "are the same file"),
    ("import with the arguments swapped",
     lambda f: kal.import_deck(f["enc"], f["deck"], "lor"), "deck", 1,
     "is a scrambled project file, not a card file"),
    ("import onto its own source",
     lambda f: kal.import_deck(f["deck"], f["deck"], "lor"), "deck", 3, "are the same file"),
    ("a scrambled file imported as cards",
     lambda f: kal.Deck.import_cards(f["enc"]), "enc", 1,
     "is a scrambled project file, not a card file"),
    ("export of a card file",
     lambda f: kal.export(f["deck"], f["enc"], "lor"), "enc", 2,
     "is a card file, not a scrambled project file"),
]


@pytest.mark.parametrize("what, call, kept, status, reason", CASES, ids=[c[0] for c in CASES])
def test_refused_and_nothing_written(files, what, call, kept, status, reason):
    before = {name: path.read_bytes() for name, path in files.items()}
    folder = sorted(os.listdir(files["enc"].parent))
    with pytest.raises(kal.RefusedError) as refused:
        call(files)
    assert refused.value.status == status
    assert reason in refused.value.message
    assert isinstance(refused.value, ValueError)
    assert {name: path.read_bytes() for name, path in files.items()} == before, kept
    assert sorted(os.listdir(files["enc"].parent)) == folder


def test_what_is_not_refused(files, tmp_path):
    # An existing target is replaced, as Python's own writes do; a deck may
    # be written back over the file it was read from.
    target = tmp_path / "old.lor"
    target.write_bytes(b"old\n")
    kal.export(files["enc"], target, "lor", "all")
    assert target.read_bytes() != b"old\n"
    with kal.Deck.read(files["enc"]) as deck:
        deck.write(files["enc"])
    kal.rescramble(files["enc"], in_place=True)
