"""kal.Deck: round trips over the sample decks, edits, and the sequence protocol."""

import collections
import json
import subprocess

import pytest

import kal
from conftest import EXAMPLES, IMPORTS, ROOT

RECORD = 320
HEAD = 40320


def _changed_records(a: bytes, b: bytes):
    assert len(a) == len(b)
    return sorted({(i - HEAD) // RECORD for i in range(len(a)) if a[i] != b[i]})


@pytest.mark.parametrize("name, source, layout, part", IMPORTS)
def test_round_trip_keeps_every_byte(tmp_path, name, source, layout, part):
    original = tmp_path / "a.enc"
    kal.import_deck(EXAMPLES / source, original, layout=layout, part=part, install_dir=EXAMPLES)
    with kal.Deck.read(original) as deck:
        assert deck.head == original.read_bytes()[:HEAD]
        deck.write(tmp_path / "same.enc")
        deck.write(tmp_path / "fresh.enc", keep_key_material=False)
        cards = list(deck)
    assert (tmp_path / "same.enc").read_bytes() == original.read_bytes()
    fresh = (tmp_path / "fresh.enc").read_bytes()
    assert fresh != original.read_bytes() and list(kal.Deck.read(tmp_path / "fresh.enc")) == cards


def test_one_card_changed_changes_one_record(project, tmp_path):
    before = project.read_bytes()
    with kal.Deck.read(project) as deck:
        old = deck[2]
        deck[2] = "T 2   CHANGED"
        deck.write(project)
    assert _changed_records(before, project.read_bytes()) == [2]
    deck = kal.Deck.read(project)
    assert deck[2] == "T 2   CHANGED" and deck.full(2) == "T 2   CHANGED".ljust(RECORD)
    deck[2] = old  # back to its text: the record's bytes come back too
    deck.write(project)
    assert project.read_bytes() == before


def test_sequence_protocol():
    deck = kal.Deck.from_cards(["A", "B", "C"])
    deck.insert(0, "Z")
    deck.append("D")
    deck.insert(100, "E")
    deck.insert(-1, "Y")
    assert list(deck) == ["Z", "A", "B", "C", "D", "Y", "E"]
    del deck[0]
    del deck[-1]
    assert deck[-1] == "Y" and deck[1:3] == ["B", "C"] and deck[::-2] == ["Y", "C", "A"]
    deck[1:3] = ["X1", "X2", "X3"]
    assert deck[:] == ["A", "X1", "X2", "X3", "D", "Y"]
    deck[::2] = ["a", "x", "d"]
    del deck[4:]
    assert list(deck) == ["a", "X1", "x", "X3"] and "x" in deck and deck.index("X3") == 3
    deck.extend(["B"])
    deck.reverse()
    assert deck.pop() == "a" and len(deck) == 4
    with pytest.raises(ValueError, match="extended slice"):
        deck[::2] = ["only one"]
    with pytest.raises(TypeError):
        deck["1"]


def _trimmed(text):
    """The trimmed view: trailing characters outside 33..126 cut."""
    while text and not 33 <= ord(text[-1]) <= 126:
        text = text[:-1]
    return text


def test_cards_are_latin1_and_trimmed():
    every = "".join(chr(c) for c in range(32, 256))  # 224 characters, each byte once
    deck = kal.Deck.from_cards([every + "END", every, b"\xe9t\xe9  ", "TRAILING   \x7f\xff"])
    assert deck[0] == every + "END" and deck.full(0) == (every + "END").ljust(RECORD)
    assert deck[1] == _trimmed(every) == every[:126 - 32 + 1]
    assert deck[2] == "\xe9t" and deck.card_bytes(2, full=True)[:5] == b"\xe9t\xe9  "
    assert deck[3] == "TRAILING" and deck.card_bytes(3, full=True)[:14] == b"TRAILING   \x7f\xff "


def test_latin1_survives_a_file(tmp_path):
    every = "".join(chr(c) for c in range(32, 256)) + "END"
    # Trailing bytes outside 33..126 are in the card's columns, not in its trimmed view.
    trailing = "PRICE \xa3  \x7f\xff"
    kal.Deck.from_cards([every, "CAF\xc9 \xa3100 EUR", trailing]).write(tmp_path / "l.enc")
    for keep in (True, False):
        kal.Deck.read(tmp_path / "l.enc").write(tmp_path / "m.enc", keep_key_material=keep)
        back = kal.Deck.read(tmp_path / "m.enc")
        assert list(back) == [every, "CAF\xc9 \xa3100 EUR", "PRICE"]
        assert back.full(2) == trailing.ljust(RECORD)


KIND_CASES = [
    # card, its kind as `kal info` counts it
    ("KELTA PROJ", "K"),
    ("CD1 01  PRIME", "C"),
    ("u 1   LOWER CASE", "U"),
    ("   INDENTED", " "),
    ("", ""),
    ("\xe9TE", "\xe9"),  # only a-z are upper-cased
    ("1 NUMBERED", "1"),
]


def test_records_and_columns():
    cards = [card for card, _ in KIND_CASES]
    with kal.Deck.from_cards(cards) as deck:
        records, columns = deck.to_records(), deck.to_columns()
    assert [r["kind"] for r in records] == [kind for _, kind in KIND_CASES]
    assert [r["number"] for r in records] == list(range(1, len(cards) + 1))
    assert [r["text"] for r in records] == cards
    # The area part starts at the first card of kind U, as `kal info` splits it.
    assert [r["part"] for r in records] == ["project", "project"] + ["area"] * (len(cards) - 2)
    assert columns == {key: [r[key] for r in records] for key in ("number", "kind", "part", "text")}
    assert deck.closed and repr(deck) == "<kal.Deck closed>"
    with pytest.raises(ValueError, match="closed"):
        len(deck)
    deck.close()  # a second close is harmless


def test_kinds_and_parts_as_the_tool_counts_them(tmp_path):
    tool = ROOT / "build" / "default" / "tools" / "kal" / "kal"
    if not tool.exists():
        pytest.skip("no tool of a build beside the sources")
    path = tmp_path / "g.enc"
    kal.import_deck(EXAMPLES / "ge2.dav", path, part="all", install_dir=EXAMPLES)
    (info,) = json.loads(subprocess.run([str(tool), "info", "--json", str(path)], capture_output=True,
                                        check=True).stdout)
    columns = kal.Deck.read(path).to_columns()
    assert dict(collections.Counter(columns["kind"])) == info["kinds"]
    assert columns["part"].count("project") == info["project_cards"]
    assert columns["part"].count("area") == info["area_cards"] > 0
