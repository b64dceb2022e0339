"""The streaming reader and writer: the cards a Deck gives, files of any size, nothing half-written."""

import copy
import pickle

import pytest

import kal
from conftest import EXAMPLES

HEAD, RECORD = 40320, 320


@pytest.fixture
def cut_off(tmp_path, project):
    """The project file with a cut-off record of 7 bytes at its end."""
    path = tmp_path / "cut.enc"
    path.write_bytes(project.read_bytes() + b"TAILEND")
    return path


def test_reader_gives_what_a_deck_gives(cut_off):
    deck = kal.Deck.read(cut_off)
    with kal.CardReader(cut_off) as reader:
        assert reader.head == deck.head and reader.record is None
        cards, records = [], []
        for card in reader:
            cards.append(card)
            records.append(reader.record)
            assert reader.encoded
        assert reader.tail == b"TAILEND" and reader.record is None
        assert list(reader) == []  # an ended reader stays ended
    assert cards == list(deck)
    data = cut_off.read_bytes()
    assert b"".join(records) == data[HEAD:HEAD + len(records) * RECORD]
    assert list(kal.read_cards(cut_off, full=True)) == [deck.full(i) for i in range(len(deck))]


def test_records_and_head_copied_reproduce_the_file(tmp_path, cut_off):
    copied = tmp_path / "copied.enc"
    with kal.CardReader(cut_off) as reader, kal.CardWriter(copied, head=reader.head) as writer:
        for _ in reader:
            writer.write_record(reader.record)
        writer.write_tail(reader.tail)
    assert copied.read_bytes() == cut_off.read_bytes() and writer.count == len(kal.Deck.read(cut_off))
    # Cards written under the same head give the same records (a file of this library).
    again = tmp_path / "again.enc"
    with kal.CardReader(cut_off, full=True) as reader:
        assert kal.write_cards(again, reader, head=reader.head) == writer.count
    assert again.read_bytes() == cut_off.read_bytes()[:-len(b"TAILEND")]


def test_fresh_key_material_and_bytes_cards(tmp_path):
    path = tmp_path / "w.enc"
    assert kal.write_cards(path, (f"C {i:05d}" if i % 2 else f"C {i:05d}".encode() for i in range(1000))) == 1000
    assert list(kal.read_cards(path)) == [f"C {i:05d}" for i in range(1000)]
    kal.write_cards(tmp_path / "v.enc", ["C 00000"])
    assert (tmp_path / "v.enc").read_bytes()[:HEAD] != path.read_bytes()[:HEAD]


WRITER_FAILURES = [
    # what goes wrong inside the block, and what is raised
    ("a refused card", lambda w: w.write("TAB\tCARD"), kal.CardError),
    ("a record of the wrong size", lambda w: w.write_record(b"x" * 319), kal.ArgumentError),
    ("an exception of the caller", lambda w: (_ for _ in ()).throw(KeyError("mine")), KeyError),
]


@pytest.mark.parametrize("fail, raised", [c[1:] for c in WRITER_FAILURES], ids=[c[0] for c in WRITER_FAILURES])
def test_a_failed_block_leaves_the_target_as_it_was(tmp_path, project, fail, raised):
    before = project.read_bytes()
    with pytest.raises(raised):
        with kal.CardWriter(project) as writer:
            writer.write("T 1   NEW")
            fail(writer)
    assert project.read_bytes() == before and sorted(tmp_path.iterdir()) == [project]


def test_a_refused_card_appends_nothing_and_the_writer_goes_on(tmp_path):
    path = tmp_path / "w.enc"
    with kal.CardWriter(path) as writer:
        writer.write("A")
        with pytest.raises(kal.CardError, match="byte 9 at column 3"):
            writer.write("TAB\tB")
        writer.write("C")
    assert list(kal.Deck.read(path)) == ["A", "C"] and writer.count == 2 and writer.closed


def test_a_writer_dropped_unfinished_writes_nothing(tmp_path):
    writer = kal.CardWriter(tmp_path / "w.enc")
    writer.write("A")
    del writer
    assert list(tmp_path.iterdir()) == []


STREAM_ERRORS = [
    ("read a missing file", lambda d: kal.CardReader(d / "missing.enc"), kal.OpenError,
     "Cannot open file '{d}/missing.enc'"),
    ("read no project file", lambda d: list(kal.read_cards(EXAMPLES / "ge2.dav")), kal.OpenError,
     f"Cannot open file '{EXAMPLES}/ge2.dav'"),
    ("write into no folder", lambda d: kal.CardWriter(d / "no" / "w.enc"), kal.CreateError,
     "Cannot create file '{d}/no/w.enc'"),
    ("a head of the wrong size", lambda d: kal.CardWriter(d / "w.enc", head=b"x"), kal.ArgumentError,
     "Invalid argument: a head is 40320 bytes, not 1"),
    ("a head with no permutation", lambda d: kal.CardWriter(d / "w.enc", head=bytes(HEAD)), kal.ArgumentError,
     None),
    ("a closed reader", lambda d: next(_closed_reader(d)), kal.ClosedError, "Invalid argument: the reader is closed"),
    ("a committed writer", lambda d: _committed_writer(d).write("A"), kal.ClosedError,
     "Invalid argument: the writer is closed"),
]


def _closed_reader(folder):
    kal.write_cards(folder / "r.enc", ["A"])
    reader = kal.CardReader(folder / "r.enc")
    reader.close()
    return reader


def _committed_writer(folder):
    writer = kal.CardWriter(folder / "c.enc")
    writer.commit()
    return writer


@pytest.mark.parametrize("call, raised, message", [c[1:] for c in STREAM_ERRORS], ids=[c[0] for c in STREAM_ERRORS])
def test_stream_errors(tmp_path, call, raised, message):
    with pytest.raises(raised) as caught:
        call(tmp_path)
    assert isinstance(caught.value, kal.Error)
    if message:
        assert caught.value.message == message.format(d=tmp_path)


def test_streams_are_not_copied(tmp_path):
    kal.write_cards(tmp_path / "r.enc", ["A"])
    with kal.CardReader(tmp_path / "r.enc") as reader, kal.CardWriter(tmp_path / "w.enc") as writer:
        for what in (reader, writer):
            for how in (copy.copy, copy.deepcopy, pickle.dumps):
                with pytest.raises(TypeError, match="cannot be pickled or copied"):
                    how(what)
