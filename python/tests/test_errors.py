"""Every error path of the package: its class, its message, and nothing changed."""

import os

import pytest

import kal


def _broken(tmp_path, project):
    (tmp_path / "short.enc").write_bytes(b"not a project file")
    return {
        "missing": tmp_path / "missing.enc",
        "short": tmp_path / "short.enc",
        "nofolder": tmp_path / "no" / "such.enc",
        "project": project,
    }


CASES = [
    # what, call, exception, message (with {tmp} for the test's folder)
    ("read a missing file", lambda f: kal.Deck.read(f["missing"]), kal.OpenError,
     "Cannot open file '{tmp}/missing.enc'"),
    ("read no project file", lambda f: kal.Deck.read(f["short"]), kal.OpenError,
     "Cannot open file '{tmp}/short.enc'"),
    ("read with a missing key file", lambda f: kal.Deck.read(f["project"], key_file=f["missing"]),
     kal.OpenError, "Cannot open file '{tmp}/missing.enc'"),
    ("write into no folder", lambda f: kal.Deck.read(f["project"]).write(f["nofolder"]),
     kal.CreateError, "Cannot create file '{tmp}/no/such.enc'"),
    # The library reports a device it cannot write a deck to as not created.
    ("write a deck to a full disk", lambda f: kal.Deck.read(f["project"]).write("/dev/full"),
     kal.CreateError, "Cannot create file '/dev/full'"),
    ("export into no folder", lambda f: kal.export(f["project"], f["nofolder"]), kal.OpenError,
     "Cannot open file '{tmp}/no/such.enc'"),
    ("export a missing file", lambda f: kal.export(f["missing"], f["short"]), kal.OpenError,
     "Cannot open file '{tmp}/missing.enc'"),
    ("export to a full disk", lambda f: kal.export(f["project"], "/dev/full"), kal.WriteError,
     "Cannot write file '/dev/full'"),
    ("import a missing card file", lambda f: kal.import_deck(f["missing"], f["short"]), kal.OpenError,
     "Cannot open file '{tmp}/missing.enc'"),
    ("import into no folder", lambda f: kal.import_deck(f["short"], f["nofolder"]), kal.CreateError,
     "Cannot create file '{tmp}/no/such.enc'"),
    ("import with a missing key file",
     lambda f: kal.import_deck(f["short"], f["missing"], key_file=f["nofolder"]), kal.OpenError,
     "Cannot open file '{tmp}/no/such.enc'"),
    ("rescramble a missing file", lambda f: kal.rescramble(f["missing"], f["short"]), kal.OpenError,
     "Cannot open file '{tmp}/missing.enc'"),
    ("rescramble into no folder", lambda f: kal.rescramble(f["project"], f["nofolder"]),
     kal.CreateError, "Cannot create file '{tmp}/no/such.enc'"),
    ("import layout vek", lambda f: kal.import_deck(f["short"], f["missing"], layout="vek"),
     kal.ArgumentError, "Invalid argument: layout 'vek'; it takes dav, lor, zun"),
    ("export part area", lambda f: kal.export(f["project"], f["missing"], part="area"),
     kal.ArgumentError, "Invalid argument: part 'area'; it takes project, all"),
    ("rescramble layout lor", lambda f: kal.rescramble(f["project"], f["missing"], layout="lor"),
     kal.ArgumentError, "Invalid argument: layout 'lor'; it takes zun, vek"),
    ("a NUL in a path", lambda f: kal.Deck.read("a\0b"), kal.ArgumentError,
     "Invalid argument: the path holds a NUL character"),
]


@pytest.mark.parametrize("what, call, exception, message", CASES, ids=[c[0] for c in CASES])
def test_error(tmp_path, project, capfd, what, call, exception, message):
    files = _broken(tmp_path, project)
    before = {p: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    with pytest.raises(exception) as caught:
        call(files)
    expected = message.format(tmp=tmp_path)
    assert caught.value.message == expected and str(caught.value) == expected
    assert isinstance(caught.value, kal.Error)
    # Nothing reached standard error, and every file is as it was, nothing left behind.
    assert capfd.readouterr() == ("", "")
    assert {p: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


CARD_CASES = [
    ("x" * 321, kal.CardError, "Card too long: 321 characters, at most 320"),
    ("T 1\tTAB", kal.CardError, "Card cannot be stored: byte 9 at column 3; the format keeps no byte below 32"),
    ("LINE\n", kal.CardError, "Card cannot be stored: byte 10 at column 4; the format keeps no byte below 32"),
    (b"NUL\0", kal.CardError, "Card cannot be stored: byte 0 at column 3; the format keeps no byte below 32"),
    ("PRICE \u20ac5", kal.CardError,
     "Card cannot be stored: character U+20AC at column 6; a card holds Latin-1 characters only"),
]


@pytest.mark.parametrize("card, exception, message", CARD_CASES)
def test_card_refused_and_deck_unchanged(card, exception, message):
    deck = kal.Deck.from_cards(["A", "B"])
    head = deck.head
    # Cards given together are refused together, the library naming the one refused.
    among = message.replace("stored: byte", "stored: card 1 of the 2 given, byte")
    for change, said in ((lambda: deck.__setitem__(0, card), message), (lambda: deck.insert(1, card), message),
                         (lambda: deck.append(card), message),
                         (lambda: deck.__setitem__(slice(0, 1), ["OK", card]), among),
                         (lambda: deck.extend(["OK", card]), among)):
        with pytest.raises(exception) as caught:
            change()
        assert caught.value.message == said and isinstance(caught.value, ValueError)
        assert list(deck) == ["A", "B"] and deck.head == head


def test_index_errors():
    deck = kal.Deck.from_cards(["A", "B"])
    for index in (2, -3):
        for call in (lambda: deck[index], lambda: deck.full(index), lambda: deck.__setitem__(index, "X"),
                     lambda: deck.__delitem__(index)):
            with pytest.raises(kal.RangeError) as caught:
                call()
            assert caught.value.message == f"No such card: index {index} in a deck of 2 cards"
            assert isinstance(caught.value, IndexError)
    with pytest.raises(TypeError):
        deck[0] = 5


def test_a_card_file_that_is_no_scrambled_file_under_another_key(tmp_path, project):
    key = tmp_path / "other.key"
    key.write_bytes(bytes(range(33, 127)) * 4)
    cards = list(kal.Deck.read(project))
    assert list(kal.Deck.read(project, key_file=key)) != cards  # garbage, as the format allows
    with pytest.raises(kal.OpenError, match="Cannot open file '.*bad.key'"):
        (tmp_path / "bad.key").write_bytes(b"short")
        kal.Deck.read(project, key_file=os.fsencode(tmp_path / "bad.key"))
