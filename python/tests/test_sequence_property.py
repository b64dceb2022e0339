"""The Deck behaves as a Python list of its cards, under any run of list operations.

Cards are drawn so that each is its own trimmed view (no trailing blanks),
so the model list and the deck must agree exactly after every step.
"""

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import settings, strategies as st  # noqa: E402
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule  # noqa: E402

import kal  # noqa: E402

# Printable text with inner blanks, ending in a character the trimmed view keeps.
_inner = st.text(st.characters(min_codepoint=32, max_codepoint=126), max_size=12)
_last = st.characters(min_codepoint=33, max_codepoint=126)
cards = st.builds(lambda a, b: a + b, _inner, _last) | st.just("")
card_lists = st.lists(cards, max_size=6)
indices = st.integers(min_value=-8, max_value=8)
slices = st.builds(slice, st.none() | indices, st.none() | indices,
                   st.none() | st.sampled_from([-3, -2, -1, 1, 2, 3]))


def _same_outcome(deck_call, list_call):
    """Both succeed with equal results, or both raise the same kind of error."""
    try:
        expected = list_call()
    except (IndexError, ValueError) as error:
        kind = IndexError if isinstance(error, IndexError) else ValueError
        with pytest.raises(kind):
            deck_call()
        return
    assert deck_call() == expected


class DeckAgainstList(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.deck = kal.Deck.from_cards([])
        self.model = []

    def teardown(self):
        self.deck.close()

    @rule(card=cards)
    def append(self, card):
        self.deck.append(card)
        self.model.append(card)

    @rule(new=card_lists)
    def extend(self, new):
        self.deck.extend(new)
        self.model.extend(new)

    @rule(new=card_lists)
    def iadd(self, new):
        self.deck += new
        self.model += new

    @rule(index=indices, card=cards)
    def insert(self, index, card):
        self.deck.insert(index, card)
        self.model.insert(index, card)

    @rule(index=indices, card=cards)
    def set_one(self, index, card):
        def on_list():
            self.model[index] = card
        _same_outcome(lambda: self.deck.__setitem__(index, card), on_list)

    @rule(where=slices, new=card_lists)
    def set_slice(self, where, new):
        def on_list():
            self.model[where] = new
        _same_outcome(lambda: self.deck.__setitem__(where, new), on_list)

    @rule(where=slices)
    def set_slice_from_itself(self, where):
        # The value is read whole before the deck changes, as a list does.
        def on_list():
            self.model[where] = self.model
        _same_outcome(lambda: self.deck.__setitem__(where, self.deck), on_list)

    @rule(index=indices)
    def delete_one(self, index):
        def on_list():
            del self.model[index]
        _same_outcome(lambda: self.deck.__delitem__(index), on_list)

    @rule(where=slices)
    def delete_slice(self, where):
        del self.deck[where]
        del self.model[where]

    @rule(index=indices)
    def pop(self, index):
        _same_outcome(lambda: self.deck.pop(index), lambda: self.model.pop(index))

    @precondition(lambda self: self.model)
    @rule(data=st.data())
    def remove(self, data):
        card = data.draw(st.sampled_from(self.model) | cards)
        _same_outcome(lambda: self.deck.remove(card), lambda: self.model.remove(card))

    @rule()
    def reverse(self):
        self.deck.reverse()
        self.model.reverse()

    @rule(index=indices, where=slices, card=cards)
    def reads(self, index, where, card):
        _same_outcome(lambda: self.deck[index], lambda: self.model[index])
        assert self.deck[where] == self.model[where]
        assert (card in self.deck) == (card in self.model)
        assert self.deck.count(card) == self.model.count(card)
        _same_outcome(lambda: self.deck.index(card), lambda: self.model.index(card))

    @invariant()
    def same_cards(self):
        assert len(self.deck) == len(self.model)
        assert list(self.deck) == self.model
        assert list(reversed(self.deck)) == self.model[::-1]


# No example database: the tests leave nothing in the folder they run from.
DeckAgainstList.TestCase.settings = settings(max_examples=150, stateful_step_count=30, deadline=None,
                                             database=None)
test_deck_against_list = DeckAgainstList.TestCase
