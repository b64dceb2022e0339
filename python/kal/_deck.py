"""kal.Deck: the cards of a scrambled project file in memory, over kal/deck.h.

A Deck owns one kal_deck handle.  Its calls hold the deck's own lock, so a
deck shared between threads is never changed by two of them at once; ctypes
lets go of the interpreter lock during each library call, so decks of
different files are read, changed and written by several threads at once.
"""

from __future__ import annotations

import ctypes
import operator
import os
import sys
import threading
from typing import (Any, Callable, Dict, Iterable, Iterator, List, MutableSequence, Optional,
                    Literal, SupportsIndex, Tuple, Union, overload)

from . import _errors
from . import _lib
from ._lib import lib

#: What a path argument may be: a str, bytes or any os.PathLike.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: What a card may be given as: text (Latin-1) or its bytes.
CardLike = Union[str, bytes, bytearray]
#: The layouts a card file is imported from.
ImportLayout = Literal["dav", "lor", "zun"]
#: The layouts a scrambled file is exported to.
ExportLayout = Literal["zun", "vek", "lor", "dav", "tavrel"]
#: The selections a rescramble keeps.
RescrambleLayout = Literal["zun", "vek"]
#: The parts an import takes: the project part, the whole deck, the area part.
ImportPart = Literal["project", "all", "area"]
#: The parts an export writes: the project part or the whole file.
ExportPart = Literal["project", "all"]

LAYOUTS = {"dav": 1, "lor": 2, "zun": 3, "vek": 4, "tavrel": 5}
PARTS = {"project": 0, "all": 1, "area": 2}
IMPORT_LAYOUTS = ("dav", "lor", "zun")
EXPORT_LAYOUTS = ("zun", "vek", "lor", "dav", "tavrel")


def encode_path(path: PathLike, what: str = "path") -> bytes:
    """The 8-bit path the library takes: os.fsencode, the ANSI code page on Windows."""
    raw = os.fspath(path)
    if isinstance(raw, str):
        raw = raw.encode("mbcs") if sys.platform == "win32" else os.fsencode(raw)
    if b"\0" in raw:
        raise _errors.ArgumentError(f"Invalid argument: the {what} holds a NUL character")
    return raw


def encode_card(card: CardLike, index: Optional[int] = None) -> bytes:
    """A card's bytes: a str is encoded as Latin-1, one byte a character."""
    if isinstance(card, (bytes, bytearray)):
        return bytes(card)
    if not isinstance(card, str):
        raise TypeError(f"a card is a str or bytes, not {type(card).__name__}")
    try:
        return card.encode("latin-1")
    except UnicodeEncodeError as error:
        bad = card[error.start]
        raise _errors.CardError(
            f"Card cannot be stored: character U+{ord(bad):04X} at column {error.start};"
            " a card holds Latin-1 characters only"
        ) from None


def check_plan(source: Optional[PathLike], target: Optional[PathLike], direction: int,
               flags: int = _lib.KAL_PLAN_REPLACE) -> None:
    """Refuse, before anything is written, what the library's plan of a
    conversion refuses (kal_plan_check): raises RefusedError with its reason.
    An existing target is replaced, as Python's own writes replace files."""
    plan = _lib.KalPlan()
    error = _lib.KalError()
    status = lib.kal_plan_check(None if source is None else encode_path(source),
                                None if target is None else encode_path(target),
                                direction, flags, ctypes.byref(plan), ctypes.byref(error))
    if status != 0:
        raise _errors.from_status(status, error.message)
    if plan.status != _lib.KAL_PLAN_OK:
        raise _errors.RefusedError(_errors.decode(plan.reason), plan.status)


def choose(value: str, allowed: Iterable[str], what: str, table: Dict[str, int]) -> int:
    """The library's number for a layout or part name, or ArgumentError."""
    names = tuple(allowed)
    if not isinstance(value, str) or value.lower() not in names:
        raise _errors.ArgumentError(
            f"Invalid argument: {what} {value!r}; it takes {', '.join(names)}"
        )
    return table[value.lower()]


def options(key_file: Optional[PathLike] = None,
            install_dir: Optional[PathLike] = None) -> _lib.KalOptions:
    """The kal_options of one call; None leaves a setting to the environment."""
    opts = _lib.KalOptions()
    if key_file is not None:
        opts.key_file = encode_path(key_file, "key file")
    if install_dir is not None:
        opts.install_dir = encode_path(install_dir, "install folder")
    return opts


def _check(status: int, error: _lib.KalError) -> None:
    if status != 0:
        raise _errors.from_error(error, status)


class Deck(MutableSequence[str]):
    """The cards of one scrambled project file, as a mutable sequence of str.

    Each item is a card's trimmed view (what every export sees: the card
    without its trailing blanks and other trailing characters outside
    33..126); `full(i)` gives all 320 characters.  Cards are 8-bit text,
    decoded and encoded as Latin-1: every byte 32..255 is kept in its column
    of the 320 (`full`), through a file too, while the trimmed view leaves out
    trailing characters outside 33..126 as every export does.
    Assigning or inserting a card longer than 320 characters, or with a
    control character, raises CardError (a ValueError) with the library's
    reason, and the deck is left as it was.

    Make a deck with `Deck.read`, `Deck.from_cards` or `Deck.import_cards`;
    write it with `write` (keeping its key material, so that an unchanged
    deck gives the same bytes and one changed card changes only its record)
    and export it with `export`.  A deck is also a context manager that
    releases the library's memory at the end of the block.

    >>> import kal
    >>> deck = kal.Deck.from_cards(["T 1   FIRST", "T 2   SECOND"])
    >>> deck[1] = "T 2   CHANGED"
    >>> deck.append("T 3   THIRD")
    >>> list(deck)
    ['T 1   FIRST', 'T 2   CHANGED', 'T 3   THIRD']
    >>> len(deck.full(0))
    320
    """

    __slots__ = ("_handle", "_lock", "_key_file", "_source", "__weakref__")

    _handle: Optional[int]
    _lock: "threading.RLock"
    _key_file: Optional[bytes]
    _source: Optional[bytes]  # the scrambled file it was read from, which an export must not replace

    def __init__(self, *args: object, **kwargs: object) -> None:
        """Decks are made by the class methods, never from a handle or a list."""
        raise TypeError("kal.Deck() takes no arguments: make a deck with Deck.read(path),"
                        " Deck.from_cards(cards) or Deck.import_cards(path)")

    @classmethod
    def _adopt(cls, handle: Optional[int], key_file: Optional[bytes],
               source: Optional[bytes] = None) -> "Deck":
        """The deck owning `handle`, a kal_deck the library just made."""
        if not handle:
            raise _errors.Error("the library made no deck and gave no reason")
        deck = cls.__new__(cls)
        deck._handle = handle
        deck._lock = threading.RLock()
        deck._key_file = key_file
        deck._source = source
        return deck

    # ---- making decks --------------------------------------------------------------------

    @classmethod
    def read(cls, path: PathLike, key_file: Optional[PathLike] = None) -> "Deck":
        """Read the scrambled project file `path`.

        key_file: the key file it was written with; None takes KAL_KEY_FILE,
        else the key file installed with the library.  Raises OpenError
        ("Cannot open file '...'") when the file or the key file cannot be
        read or the file is no scrambled project file.
        """
        error = _lib.KalError()
        opts = options(key_file)
        handle = lib.kal_deck_read(encode_path(path), ctypes.byref(opts), ctypes.byref(error))
        if not handle:
            raise _errors.from_error(error)
        return cls._adopt(handle, opts.key_file, encode_path(path))

    @classmethod
    def from_cards(cls, cards: Iterable[CardLike] = (),
                   key_file: Optional[PathLike] = None) -> "Deck":
        """A new deck holding `cards`, with fresh key material.

        >>> import kal
        >>> kal.Deck.from_cards(["A", "B"])[:]
        ['A', 'B']
        """
        error = _lib.KalError()
        opts = options(key_file)
        handle = lib.kal_deck_new(ctypes.byref(opts), ctypes.byref(error))
        if not handle:
            raise _errors.from_error(error)
        deck = cls._adopt(handle, opts.key_file)
        try:
            deck.extend(cards)
        except BaseException:
            deck.close()
            raise
        return deck

    @classmethod
    def import_cards(cls, path: PathLike, layout: ImportLayout = "dav", part: ImportPart = "project",
                     key_file: Optional[PathLike] = None,
                     install_dir: Optional[PathLike] = None) -> "Deck":
        """The deck that importing the card file `path` gives, in memory.

        layout: "dav", "lor" or "zun"; part: "project", "all" or "area".
        install_dir: the folder of the reference cards M_X.IND; None takes
        KAL_INSTALL_DIR, "" merges none.  Written with `write`, it holds the
        cards kal_imp() writes.
        """
        layout_number = choose(layout, IMPORT_LAYOUTS, "layout", LAYOUTS)
        part_number = choose(part, ("project", "all", "area"), "part", PARTS)
        # A scrambled project file read as cards gives a deck of garbage.
        check_plan(path, None, _lib.KAL_DIRECTION_IMPORT)
        error = _lib.KalError()
        opts = options(key_file, install_dir)
        handle = lib.kal_deck_import(encode_path(path), layout_number, part_number,
                                     ctypes.byref(opts), ctypes.byref(error))
        if not handle:
            raise _errors.from_error(error)
        return cls._adopt(handle, opts.key_file)

    # ---- the sequence ----------------------------------------------------------------------

    def _live(self) -> int:
        handle: Optional[int] = getattr(self, "_handle", None)
        if handle is None:
            raise _errors.ClosedError("Invalid argument: the deck is closed")
        return handle

    def _index(self, index: SupportsIndex, count: int, insert: bool = False) -> int:
        try:
            index = operator.index(index)
        except TypeError:
            raise TypeError(f"card indices are integers, not {type(index).__name__}") from None
        position = index + count if index < 0 else index
        if insert:
            return min(max(position, 0), count)
        if not 0 <= position < count:
            raise _errors.RangeError(
                f"No such card: index {index} in a deck of {count} cards", 6)
        return position

    def _texts(self, handle: int, first: int, count: int) -> List[str]:
        """The trimmed views of cards first..first+count-1, a block at a time."""
        if count > _BLOCK:
            texts: List[str] = []
            for block in range(first, first + count, _BLOCK):
                texts += self._texts(handle, block, min(_BLOCK, first + count - block))
            return texts
        if count <= 0:
            return []
        buffer = ctypes.create_string_buffer(count * _lib.KAL_CARD_SIZE)
        lengths = (ctypes.c_size_t * count)()
        error = _lib.KalError()
        _check(_lib.quick.kal_deck_cards(handle, first, count, buffer, lengths, ctypes.byref(error)), error)
        text = buffer.raw.decode("latin-1")
        return [text[offset:offset + length]
                for offset, length in zip(range(0, count * _lib.KAL_CARD_SIZE, _lib.KAL_CARD_SIZE), lengths)]

    def _card(self, handle: int, position: int, full: bool) -> bytes:
        length = ctypes.c_size_t(0)
        pointer = lib.kal_deck_card(handle, position, ctypes.byref(length))
        return ctypes.string_at(pointer, _lib.KAL_CARD_SIZE if full else length.value)

    def __len__(self) -> int:
        with self._lock:
            return int(lib.kal_deck_count(self._live()))

    @overload
    def __getitem__(self, index: SupportsIndex) -> str: ...

    @overload
    def __getitem__(self, index: slice) -> List[str]: ...

    def __getitem__(self, index: Union[SupportsIndex, slice]) -> Union[str, List[str]]:
        """The trimmed view of a card, or a list of them for a slice."""
        with self._lock:
            handle = self._live()
            count = lib.kal_deck_count(handle)
            if isinstance(index, slice):
                start, stop, step = index.indices(count)
                positions = range(start, stop, step)
                if not positions:
                    return []
                low, high = min(positions[0], positions[-1]), max(positions[0], positions[-1])
                texts = self._texts(handle, low, high - low + 1)
                return texts[::step] if step > 0 else texts[::-1][::-step]
            return self._card(handle, self._index(index, count), False).decode("latin-1")

    def __iter__(self) -> Iterator[str]:
        # A block of cards at a time under the lock, so that a deck changed by
        # another thread while it is iterated gives whole cards, each once.
        position = 0
        while True:
            with self._lock:
                handle = self._live()
                stop = min(position + _BLOCK, _lib.quick.kal_deck_count(handle))
                block = self._texts(handle, position, stop - position)
            if not block:
                return
            yield from block
            position = stop

    def full(self, index: SupportsIndex) -> str:
        """All 320 characters of card `index`, as the codec decodes its record."""
        with self._lock:
            handle = self._live()
            position = self._index(index, lib.kal_deck_count(handle))
            return self._card(handle, position, True).decode("latin-1")

    def card_bytes(self, index: SupportsIndex, full: bool = False) -> bytes:
        """Card `index` as bytes: the trimmed view, or all 320 with full=True."""
        with self._lock:
            handle = self._live()
            return self._card(handle, self._index(index, lib.kal_deck_count(handle)), full)

    def _set(self, handle: int, position: int, card: bytes) -> None:
        error = _lib.KalError()
        _check(lib.kal_deck_set(handle, position, card, len(card), ctypes.byref(error)), error)

    def _insert(self, handle: int, position: int, card: bytes) -> None:
        error = _lib.KalError()
        _check(lib.kal_deck_insert(handle, position, card, len(card), ctypes.byref(error)), error)

    def _erase(self, handle: int, position: int) -> None:
        error = _lib.KalError()
        _check(lib.kal_deck_erase(handle, position, ctypes.byref(error)), error)

    def _insert_many(self, handle: int, position: int, cards: List[bytes]) -> None:
        """Insert `cards` before `position` in one step; a card refused refuses all."""
        if not cards:
            return
        # A card too long for its 320 bytes is refused with the library's own
        # words by the one-card call (which then changes nothing).
        self._vet(handle, [card for card in cards if len(card) > _lib.KAL_CARD_SIZE])
        buffer = b"".join(card.ljust(_lib.KAL_CARD_SIZE) for card in cards)
        error = _lib.KalError()
        _check(lib.kal_deck_insert_cards(handle, position, buffer, None, len(cards),
                                         ctypes.byref(error)), error)

    def _erase_many(self, handle: int, position: int, count: int) -> None:
        if count > 0:
            error = _lib.KalError()
            _check(lib.kal_deck_erase_cards(handle, position, count, ctypes.byref(error)), error)

    def _vet(self, handle: int, cards: List[bytes]) -> None:
        """Refuse, before anything changes, any card the library would refuse:
        each is tried at the end of the deck and taken away again, which moves
        no other card and so leaves every record as it was."""
        for card in cards:
            count = lib.kal_deck_count(handle)
            self._insert(handle, count, card)
            self._erase(handle, count)

    @overload
    def __setitem__(self, index: SupportsIndex, value: CardLike) -> None: ...

    @overload
    def __setitem__(self, index: slice, value: Iterable[CardLike]) -> None: ...

    def __setitem__(self, index: Union[SupportsIndex, slice], value: Any) -> None:
        """Replace a card (or a slice of cards); CardError leaves the deck as it was."""
        with self._lock:
            handle = self._live()
            count = lib.kal_deck_count(handle)
            if not isinstance(index, slice):
                self._set(handle, self._index(index, count), encode_card(value))
                return
            if isinstance(value, (str, bytes, bytearray)):
                raise TypeError("a slice of cards is assigned from an iterable of cards")
            cards = [encode_card(card) for card in value]
            start, stop, step = index.indices(count)
            positions = list(range(start, stop, step))
            if step != 1 and len(cards) != len(positions):
                raise ValueError(f"attempt to assign {len(cards)} cards to an extended slice"
                                 f" of {len(positions)}")
            if step != 1 or len(cards) == len(positions):
                # Card by card: a card set to the text it holds keeps its record.
                self._vet(handle, cards)
                for position, card in zip(positions, cards):
                    self._set(handle, position, card)
                return
            # The new cards go in after the old ones in one step (all or
            # none), then the old ones go: linear in the deck's size.
            stop = max(stop, start)
            self._insert_many(handle, stop, cards)
            self._erase_many(handle, start, stop - start)

    def __delitem__(self, index: Union[SupportsIndex, slice]) -> None:
        """Remove a card (or a slice of them); the cards after it move up."""
        with self._lock:
            handle = self._live()
            count = lib.kal_deck_count(handle)
            if isinstance(index, slice):
                start, stop, step = index.indices(count)
                if step == 1:
                    self._erase_many(handle, start, max(stop - start, 0))
                    return
                for position in sorted(range(start, stop, step), reverse=True):
                    self._erase(handle, position)
                return
            self._erase(handle, self._index(index, count))

    def append(self, value: CardLike) -> None:
        """Add a card at the end (a str, or its bytes)."""
        self.insert(len(self), value)

    def extend(self, values: Iterable[CardLike]) -> None:
        """Add cards at the end; a card refused leaves the deck as it was."""
        if values is self:
            values = list(values)
        with self._lock:
            handle = self._live()
            count = lib.kal_deck_count(handle)
            block: List[bytes] = []
            try:
                # A block at a time, so that an iterator of any length is
                # taken in bounded memory; the cards added are taken away
                # again if one is refused (appending moved no other card).
                for card in values:
                    block.append(encode_card(card))
                    if len(block) == _BLOCK:
                        self._insert_many(handle, lib.kal_deck_count(handle), block)
                        block = []
                self._insert_many(handle, lib.kal_deck_count(handle), block)
            except BaseException:
                self._erase_many(handle, count, lib.kal_deck_count(handle) - count)
                raise

    def __iadd__(self, values: Iterable[CardLike]) -> "Deck":
        self.extend(values)
        return self

    def insert(self, index: SupportsIndex, value: CardLike) -> None:
        """Insert a card before card `index`, as list.insert does."""
        with self._lock:
            handle = self._live()
            position = self._index(index, lib.kal_deck_count(handle), insert=True)
            self._insert(handle, position, encode_card(value))

    # ---- the file --------------------------------------------------------------------------

    @property
    def head(self) -> bytes:
        """The 40,320 bytes written before the records: filler, creation-time
        block and key block (kal/format.h gives their layout)."""
        with self._lock:
            return ctypes.string_at(lib.kal_deck_head(self._live()), _lib.KAL_HEAD_SIZE)

    def write(self, path: PathLike, keep_key_material: bool = True) -> None:
        """Write the deck to `path` as a scrambled project file (replaced only on
        success; it may be the file the deck was read from).

        keep_key_material=True keeps the deck's head and the bytes of every
        record that still holds its card at its position: an unchanged deck
        gives a byte-identical file.  False writes a new file's key material.
        """
        flags = 0 if keep_key_material else _lib.KAL_WRITE_FRESH_KEY_MATERIAL
        with self._lock:
            error = _lib.KalError()
            _check(lib.kal_deck_write(self._live(), encode_path(path), flags,
                                      ctypes.byref(error)), error)

    def export(self, path: PathLike, layout: ExportLayout = "zun", part: ExportPart = "project") -> None:
        """Write the card file that kal_exp() makes of this deck, byte for byte.

        layout: "zun", "vek", "lor", "dav" or "tavrel"; part: "project" or "all".
        """
        layout_number = choose(layout, EXPORT_LAYOUTS, "layout", LAYOUTS)
        part_number = choose(part, ("project", "all"), "part", PARTS)
        # Cards written over the file the deck was read from destroy it.
        if self._source is not None:
            check_plan(self._source, path, _lib.KAL_DIRECTION_EXPORT)
        with self._lock:
            error = _lib.KalError()
            _check(lib.kal_deck_export(self._live(), encode_path(path), layout_number,
                                       part_number, ctypes.byref(error)), error)

    def to_columns(self) -> Dict[str, List[Any]]:
        """The cards as columns, one list a field: "number" (from 1, as the
        tool's dump counts), "kind" (the card's kind as `kal info` counts it:
        its first character, upper-cased for a-z; "" for an empty card, " "
        for one that starts with a blank), "part" ("project", or "area" from
        the first card of kind U on) and "text" (the trimmed view).
        pandas.DataFrame(deck.to_columns()) takes them as they are, with a
        string per card and no dict per card.

        >>> import kal
        >>> kal.Deck.from_cards(["T 1   TITLE", "u 1   AREA", ""]).to_columns()["kind"]
        ['T', 'U', '']
        """
        texts = list(self)
        kinds = [_kind(text) for text in texts]
        try:
            first_area = kinds.index("U")
        except ValueError:
            first_area = len(kinds)
        parts = ["project"] * first_area + ["area"] * (len(kinds) - first_area)
        return {"number": list(range(1, len(texts) + 1)), "kind": kinds, "part": parts, "text": texts}

    def to_records(self) -> List[Dict[str, Any]]:
        """The cards as plain dicts, one a card, ready for a table: the fields
        of `to_columns` ("number", "kind", "part", "text").
        pandas.DataFrame(deck.to_records()) takes them as they are.

        >>> import kal
        >>> kal.Deck.from_cards(["T 1   TITLE", ""]).to_records()[0]
        {'number': 1, 'kind': 'T', 'part': 'project', 'text': 'T 1   TITLE'}
        """
        columns = self.to_columns()
        return [{"number": number, "kind": kind, "part": part, "text": text}
                for number, kind, part, text in zip(columns["number"], columns["kind"], columns["part"],
                                                    columns["text"])]

    # ---- copies ----------------------------------------------------------------------------

    def _file_bytes(self) -> bytes:
        """The scrambled file this deck writes keeping its key material."""
        import tempfile  # only here: it costs every import of the package memory

        with tempfile.TemporaryDirectory(prefix="kal-") as folder:
            path = os.path.join(folder, "deck.enc")
            self.write(path)
            with open(path, "rb") as file:
                return file.read()

    @classmethod
    def _from_file_bytes(cls, data: bytes, key_file: Optional[bytes]) -> "Deck":
        import tempfile  # only here: it costs every import of the package memory

        with tempfile.TemporaryDirectory(prefix="kal-") as folder:
            path = os.path.join(folder, "deck.enc")
            with open(path, "wb") as file:
                file.write(data)
            return cls.read(path, key_file)

    def copy(self) -> "Deck":
        """An independent deck holding what this one holds: the same head, cards
        and record bytes, so that both write the same file; changing or
        closing one leaves the other as it was.  copy.copy and copy.deepcopy
        give the same."""
        with self._lock:
            error = _lib.KalError()
            handle = lib.kal_deck_copy(self._live(), ctypes.byref(error))
            if not handle:
                raise _errors.from_error(error)
            return self._adopt(handle, self._key_file, self._source)

    def __copy__(self) -> "Deck":
        return self.copy()

    def __deepcopy__(self, memo: Dict[int, object]) -> "Deck":
        return self.copy()

    def __reduce__(self) -> Tuple[Callable[..., "Deck"], Tuple[bytes, Optional[bytes]]]:
        """A deck pickles as the file it writes keeping its key material, read
        back under the same key file setting: the same head, cards and bytes
        where the same key text is found."""
        with self._lock:
            self._live()
            return (_unpickle, (self._file_bytes(), self._key_file))

    # ---- life ------------------------------------------------------------------------------

    @property
    def closed(self) -> bool:
        """Whether `close()` has released the deck."""
        return getattr(self, "_handle", None) is None

    def close(self) -> None:
        """Release the library's memory; the deck can no longer be used."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                lib.kal_deck_free(handle)

    def __enter__(self) -> "Deck":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle is not None:
            try:
                lib.kal_deck_free(handle)
            except Exception:  # the interpreter is shutting down
                pass
            self._handle = None

    def __repr__(self) -> str:
        if self.closed:
            return "<kal.Deck closed>"
        return f"<kal.Deck of {len(self)} cards>"


# Cards fetched from the library in one call while a deck is iterated.
_BLOCK = 4096


def _kind(text: str) -> str:
    """A card's kind as `kal info` counts it: its first character, a-z upper-cased."""
    first = text[:1]
    return first.upper() if "a" <= first <= "z" else first


def _unpickle(data: bytes, key_file: Optional[bytes]) -> Deck:
    return Deck._from_file_bytes(data, key_file)
