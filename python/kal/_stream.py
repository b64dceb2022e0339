"""Cards of a scrambled project file one at a time, over the streaming reader
and writer of kal/deck.h: files of any size in memory that does not grow.

CardReader is an iterator of cards; CardWriter appends cards (or records as
read) and puts the file in place only at commit(), so that a failure, an
exception in the `with` block or a writer dropped unfinished leaves the
target path as it was.
"""

from __future__ import annotations

import ctypes
import threading
from typing import Any, Iterable, Iterator, Optional, Tuple

from . import _errors
from . import _lib
from ._deck import CardLike, PathLike, encode_card, encode_path, options
from ._lib import lib


def _closed(what: str) -> _errors.ClosedError:
    return _errors.ClosedError(f"Invalid argument: the {what} is closed")


class CardReader(Iterator[str]):
    """The cards of the scrambled project file `path`, in order, as an iterator.

    Each item is a card's trimmed view (as a Deck gives it), or all 320
    characters with full=True.  `head` is the file's 40,320 bytes before its
    records; after each card `record` is the 320 bytes it was read from and
    `encoded` whether they are exactly what the codec gives for it; at the
    end `tail` holds the bytes after the last whole record (b"" when none).
    A file that cannot be read to its end raises OpenError part way.

    >>> import kal
    >>> kal.Deck.from_cards(["T 1   A", "T 2   B"]).write("r.enc")
    >>> with kal.CardReader("r.enc") as reader:
    ...     list(reader)
    ['T 1   A', 'T 2   B']
    """

    def __init__(self, path: PathLike, key_file: Optional[PathLike] = None, full: bool = False) -> None:
        self._lock = threading.Lock()
        self._handle: Optional[int] = None
        self._full = full
        self.tail: Optional[bytes] = None
        error = _lib.KalError()
        opts = options(key_file)
        handle = lib.kal_reader_open(encode_path(path), ctypes.byref(opts), ctypes.byref(error))
        if not handle:
            raise _errors.from_error(error)
        self._handle = handle
        self.head: bytes = ctypes.string_at(lib.kal_reader_head(handle), _lib.KAL_HEAD_SIZE)
        # What each call fills, made once: a record a call is the whole cost.
        self._card = _lib._chars_p()
        self._length = ctypes.c_size_t(0)
        self._error = _lib.KalError()
        self._arguments = (ctypes.byref(self._card), ctypes.byref(self._length), ctypes.byref(self._error))
        self._size = _lib.KAL_CARD_SIZE if full else None

    def _live(self) -> int:
        if self._handle is None:
            raise _closed("reader")
        return self._handle

    def __iter__(self) -> "CardReader":
        return self

    def __next__(self) -> str:
        with self._lock:
            if self.tail is not None:
                raise StopIteration
            handle = self._live()
            status = lib.kal_reader_next(handle, *self._arguments)
            if status < 0:
                raise _errors.from_error(self._error)
            if status == 0:
                size = ctypes.c_size_t(0)
                tail = lib.kal_reader_tail(handle, ctypes.byref(size))
                self.tail = ctypes.string_at(tail, size.value) if size.value else b""
                raise StopIteration
            return ctypes.string_at(self._card, self._size or self._length.value).decode("latin-1")

    @property
    def record(self) -> Optional[bytes]:
        """The 320 bytes of the record last read; None before the first and at the end."""
        with self._lock:
            pointer = lib.kal_reader_record(self._live())
            return ctypes.string_at(pointer, _lib.KAL_CARD_SIZE) if pointer else None

    @property
    def encoded(self) -> bool:
        """Whether the record last read holds exactly the bytes the codec gives
        for its card at its position (a file written by this library)."""
        with self._lock:
            return bool(lib.kal_reader_encoded(self._live()))

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Close the file; a second close does nothing."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                lib.kal_reader_close(handle)

    def __enter__(self) -> "CardReader":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle is not None:
            try:
                lib.kal_reader_close(handle)
            except Exception:  # the interpreter is shutting down
                pass
            self._handle = None

    def __reduce__(self) -> Tuple[Any, ...]:
        raise TypeError("a CardReader cannot be pickled or copied: it is a position in an open file")


class CardWriter:
    """A new scrambled project file `path`, written one card at a time.

    head: 40,320 bytes to keep (a CardReader's or a Deck's head), or None for
    fresh key material; key_file: the key file the cards are encoded under
    (None: KAL_KEY_FILE, else the installed one).  `write(card)` appends a
    card, `write_record(record)` 320 bytes as read, `write_tail(data)` the
    cut-off bytes of a file read.  The target is put in place at `commit()`;
    as a context manager the writer commits when the block ends normally and
    abandons the file when it raises.  A card refused (CardError) appends
    nothing and the writer goes on.

    >>> import kal
    >>> with kal.CardWriter("w.enc") as writer:
    ...     writer.write("T 1   A")
    ...     writer.write(b"T 2   B")
    >>> list(kal.Deck.read("w.enc"))
    ['T 1   A', 'T 2   B']
    """

    def __init__(self, path: PathLike, head: Optional[bytes] = None,
                 key_file: Optional[PathLike] = None) -> None:
        self._lock = threading.Lock()
        self._handle: Optional[int] = None
        #: The records appended so far.
        self.count = 0
        if head is not None and len(head) != _lib.KAL_HEAD_SIZE:
            raise _errors.ArgumentError(
                f"Invalid argument: a head is {_lib.KAL_HEAD_SIZE} bytes, not {len(head)}")
        error = _lib.KalError()
        opts = options(key_file)
        handle = lib.kal_writer_create(encode_path(path), head, ctypes.byref(opts), ctypes.byref(error))
        if not handle:
            raise _errors.from_error(error)
        self._handle = handle
        self._error = _lib.KalError()
        self._error_p = ctypes.byref(self._error)

    def _live(self) -> int:
        if self._handle is None:
            raise _closed("writer")
        return self._handle

    def _done(self, status: int, error: _lib.KalError) -> None:
        if status != 0:
            if status == _errors.WriteError.code:
                # The target cannot be finished: nothing of it is left.
                handle, self._handle = self._handle, None
                lib.kal_writer_abort(handle)
            raise _errors.from_error(error, status)
        self.count += 1

    def write(self, card: CardLike) -> None:
        """Append a card as the next record, blank-padded to 320 and encoded."""
        data = encode_card(card)
        with self._lock:
            self._done(lib.kal_writer_card(self._live(), data, len(data), self._error_p), self._error)

    def write_all(self, cards: Iterable[CardLike]) -> None:
        """Append every card of `cards`, in order."""
        for card in cards:
            self.write(card)

    def write_record(self, record: bytes) -> None:
        """Append 320 bytes exactly as given (a CardReader's record) as the next record."""
        if len(record) != _lib.KAL_CARD_SIZE:
            raise _errors.ArgumentError(
                f"Invalid argument: a record is {_lib.KAL_CARD_SIZE} bytes, not {len(record)}")
        with self._lock:
            error = _lib.KalError()
            self._done(lib.kal_writer_record(self._live(), bytes(record), ctypes.byref(error)), error)

    def write_tail(self, data: bytes) -> None:
        """Append fewer than 320 bytes after the last record; nothing may follow."""
        with self._lock:
            error = _lib.KalError()
            status = lib.kal_writer_tail(self._live(), bytes(data), len(data), ctypes.byref(error))
            self._done(status, error)
            self.count -= 1  # no record

    def commit(self) -> None:
        """Finish the file and put it in place; on failure the target is as it was."""
        with self._lock:
            handle, self._handle = self._live(), None
            error = _lib.KalError()
            status = lib.kal_writer_commit(handle, ctypes.byref(error))
            if status != 0:
                raise _errors.from_error(error, status)

    def abort(self) -> None:
        """Discard what was written: the target is left as it was."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                lib.kal_writer_abort(handle)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "CardWriter":
        return self

    def __exit__(self, kind: object, *rest: object) -> None:
        if kind is None and self._handle is not None:
            self.commit()
        else:
            self.abort()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle is not None:
            try:
                lib.kal_writer_abort(handle)
            except Exception:  # the interpreter is shutting down
                pass
            self._handle = None

    def __reduce__(self) -> Tuple[Any, ...]:
        raise TypeError("a CardWriter cannot be pickled or copied: it is a file being written")


def read_cards(path: PathLike, key_file: Optional[PathLike] = None, full: bool = False) -> Iterator[str]:
    """The cards of the scrambled project file `path`, one at a time; the file
    is closed when the iteration ends or the generator is dropped."""
    with CardReader(path, key_file, full) as reader:
        yield from reader


def write_cards(path: PathLike, cards: Iterable[CardLike], head: Optional[bytes] = None,
                key_file: Optional[PathLike] = None) -> int:
    """Write the scrambled project file `path` holding `cards` (an iterable of
    any length), put in place only when every card is written; the number
    of cards.  A card refused raises CardError and leaves `path` as it was."""
    with CardWriter(path, head, key_file) as writer:
        writer.write_all(cards)
    return writer.count
