"""What each conversion says it did, and the settings of one call given to the library."""

import os
import warnings

import pytest

import kal
from conftest import EXAMPLES, ROOT

HEAD, RECORD = 40320, 320


def _records(path):
    return (os.path.getsize(path) - HEAD) // RECORD


def _lines(path):
    return len(path.read_bytes().splitlines())


REFERENCE_CASES = [
    # install_dir (a function of the test's folder), part, merged?, the note, warns?
    ("the examples", lambda d: EXAMPLES, "project", True, "reference cards merged from '{examples}/M_X.IND'", False),
    ("none asked for", lambda d: "", "project", False,
     "no reference cards merged: no reference folder set (install_dir or KAL_INSTALL_DIR)", False),
    ("a folder without M_X.IND", lambda d: d, "all", False, "no reference cards merged: no M_X.IND in '{d}'", True),
    ("M_X.IND a folder", lambda d: (os.mkdir(d / "M_X.IND"), d)[1], "project", False,
     "no reference cards merged: '{d}/M_X.IND' is not a regular file", True),
    ("the area part", lambda d: EXAMPLES, "area", False, "no reference cards merged: the area part takes none",
     False),
]


@pytest.mark.parametrize("folder, part, merged, note, warns", [c[1:] for c in REFERENCE_CASES],
                         ids=[c[0] for c in REFERENCE_CASES])
def test_import_says_what_it_merged(tmp_path, folder, part, merged, note, warns):
    target = tmp_path / "a.enc"
    install_dir = folder(tmp_path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = kal.import_deck(EXAMPLES / "ge2.dav", target, part=part, install_dir=install_dir)
    expected = note.format(d=tmp_path, examples=EXAMPLES)
    assert result.reference_note == expected
    assert (result.reference_cards is not None) == merged
    assert [str(w.message) for w in caught if issubclass(w.category, kal.ReferenceCardsWarning)] == \
        ([expected] if warns else [])
    assert (result.lines_in, result.records_out) == (_lines(EXAMPLES / "ge2.dav"), _records(target))
    part_words = {"project": "project part", "all": "whole deck", "area": "area part"}[part]
    assert str(result) == (f"{EXAMPLES / 'ge2.dav'} -> {target}: dav layout, {part_words}; "
                           f"{result.lines_in} lines in, {result.records_out} records out; {expected}")


def test_reference_folder_from_the_environment(tmp_path, monkeypatch):
    monkeypatch.setenv("KAL_INSTALL_DIR", str(EXAMPLES))
    result = kal.import_deck(EXAMPLES / "ge2.dav", tmp_path / "a.enc")
    assert result.reference_cards == str(EXAMPLES / "M_X.IND")


def test_export_counts(tmp_path, project):
    for key_file in (None, ROOT / "data" / "kal.key"):  # streamed, and through a deck
        target = tmp_path / "a.lor"
        result = kal.export(project, target, layout="lor", part="all", key_file=key_file)
        assert (result.records_in, result.lines_out) == (_records(project), _lines(target))
        assert str(result) == (f"{project} -> {target}: lor layout, whole file; {result.records_in} records in,"
                               f" {result.lines_out} lines out")
    result = kal.export(project, "/dev/null")
    assert result.lines_out is None and str(result).endswith("lines out not counted (not a regular file)")


def test_rescramble_with_a_site_key(tmp_path):
    # A file written under a site key is rescrambled under that key, read and written
    # alike; the environment's key would make garbage of it.
    key = tmp_path / "site.key"
    key.write_bytes(bytes(range(126, 32, -1)) * 4)
    deck = kal.Deck.import_cards(EXAMPLES / "deck.lor", layout="lor", part="all", key_file=key, install_dir="")
    source = tmp_path / "site.enc"
    deck.write(source)
    result = kal.rescramble(source, tmp_path / "v.enc", layout="vek", key_file=key)
    under_key = list(kal.Deck.read(tmp_path / "v.enc", key_file=key))
    assert under_key and len(under_key) == result.records_out < result.records_in == len(deck)
    # The same selection as a rescramble of the same cards under the installed key.
    deck_default = kal.Deck.import_cards(EXAMPLES / "deck.lor", layout="lor", part="all", install_dir="")
    deck_default.write(tmp_path / "default.enc")
    kal.rescramble(tmp_path / "default.enc", tmp_path / "dv.enc", layout="vek")
    assert under_key == list(kal.Deck.read(tmp_path / "dv.enc"))
    with pytest.raises(kal.OpenError, match="missing.key"):
        kal.rescramble(source, tmp_path / "x.enc", key_file=tmp_path / "missing.key")
    assert not (tmp_path / "x.enc").exists()
