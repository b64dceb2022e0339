"""Nothing a caller does with a Deck can crash the interpreter or share its memory."""

import copy
import pickle
import subprocess
import sys
import threading

import pytest

import kal
from conftest import child_env


class _NumpyLikeInt:
    """An integer type of another library (numpy.int64, say): it has __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


COPIES = [
    ("copy.copy", copy.copy),
    ("copy.deepcopy", copy.deepcopy),
    ("Deck.copy", lambda d: d.copy()),
    ("pickle", lambda d: pickle.loads(pickle.dumps(d))),
    ("pickle in a list", lambda d: pickle.loads(pickle.dumps([d, d]))[1]),
]


@pytest.mark.parametrize("how", [c[1] for c in COPIES], ids=[c[0] for c in COPIES])
def test_copies_are_independent(tmp_path, project, how):
    original = kal.Deck.read(project)
    cards = list(original)
    twin = how(original)
    assert twin is not original and list(twin) == cards and twin.head == original.head
    # Both write the file read, byte for byte.
    twin.write(tmp_path / "twin.enc")
    assert (tmp_path / "twin.enc").read_bytes() == project.read_bytes()
    # A change of one is no change of the other, and closing one leaves the other whole.
    twin[0] = "T 0   TWIN"
    del twin[1]
    assert list(original) == cards
    original.close()
    assert twin[0] == "T 0   TWIN" and list(twin)[1:] == cards[2:]
    with pytest.raises(kal.ClosedError):
        how(original)
    twin.close()


def test_copies_in_a_child_interpreter_exit_cleanly(project):
    # A shared handle was freed twice at exit: the interpreter aborted.
    script = (
        "import copy, sys, kal\n"
        "d = kal.Deck.read(sys.argv[1])\n"
        "c, e = copy.copy(d), copy.deepcopy(d)\n"
        "d.close()\n"
        "assert len(c) == len(e) > 0\n"
    )
    run = subprocess.run([sys.executable, "-c", script, str(project)], capture_output=True, text=True,
                         env=child_env())
    assert (run.returncode, run.stderr) == (0, "")


@pytest.mark.parametrize("args", [(12345,), (["T 1   A"],), ("project.enc",), (), (None,)],
                         ids=["a number", "a list of cards", "a path", "nothing", "None"])
def test_constructor_takes_no_handle(args):
    with pytest.raises(TypeError, match=r"Deck\.read\(path\), Deck\.from_cards\(cards\)"):
        kal.Deck(*args)


def test_closed_deck_is_a_kal_error_and_a_value_error(project):
    deck = kal.Deck.read(project)
    deck.close()
    for call in (len, list, lambda d: d[0], lambda d: d.append("X"), lambda d: d.head,
                 lambda d: d.write("x.enc"), lambda d: d.export("x.zun"), lambda d: d.to_records()):
        with pytest.raises(kal.ClosedError) as caught:
            call(deck)
        assert isinstance(caught.value, kal.Error) and isinstance(caught.value, ValueError)
        assert caught.value.message == "Invalid argument: the deck is closed"
    assert deck.closed and repr(deck) == "<kal.Deck closed>"


def test_close_while_another_thread_iterates(project):
    deck = kal.Deck.read(project)
    for _ in range(5):
        deck.extend(list(deck))
    seen = []

    def walk():
        try:
            for card in deck:
                seen.append(card)
        except kal.ClosedError:
            seen.append(None)

    thread = threading.Thread(target=walk)
    thread.start()
    deck.close()
    thread.join()
    assert all(isinstance(c, str) for c in seen[:-1])


def test_indices_of_any_integer_type():
    deck = kal.Deck.from_cards(["A", "B", "C"])
    two, minus_one = _NumpyLikeInt(2), _NumpyLikeInt(-1)
    assert deck[two] == "C" and deck[minus_one] == "C" and deck.full(two).rstrip() == "C"
    assert deck.card_bytes(two) == b"C"
    deck[two] = "Z"
    deck.insert(_NumpyLikeInt(0), "Y")
    del deck[_NumpyLikeInt(1)]
    assert list(deck) == ["Y", "B", "Z"]
    assert deck[True] == "B"  # bool is an int, as a list takes it
    for bad in (1.0, "1", None):
        with pytest.raises(TypeError, match="card indices are integers"):
            deck[bad]
