"""The exceptions of the kal package and the mapping from the library's errors.

Every failure of the library becomes one exception carrying the library's
message exactly as it words it ("Cannot open file 'x.enc'"); its class
follows the kal_status of kal/deck.h.
"""

from __future__ import annotations

import os
import sys
from typing import Dict, Type


class Error(Exception):
    """A failure reported by the kal library.

    `message` is the library's message, word for word, and `str(error)` is
    the same text; `code` is the library's kal_status number (0 when the
    package itself found the fault before calling the library).

    >>> import kal
    >>> try:
    ...     kal.Deck.read("no/such/file.enc")
    ... except kal.OpenError as error:
    ...     print(error.message)
    Cannot open file 'no/such/file.enc'
    """

    code: int = 0

    def __init__(self, message: str, code: int = 0) -> None:
        super().__init__(message)
        self.message = message
        if code:
            self.code = code

    def __str__(self) -> str:
        return self.message


class OpenError(Error, OSError):
    """A file cannot be opened or read, or is no scrambled project file."""

    code = 1

    def __init__(self, message: str, code: int = 1) -> None:
        Error.__init__(self, message, code)


class CreateError(Error, OSError):
    """A scrambled target, or new key material, cannot be made."""

    code = 2

    def __init__(self, message: str, code: int = 2) -> None:
        Error.__init__(self, message, code)


class WriteError(Error, OSError):
    """Writing a target failed (a full disk, say); the target is untouched."""

    code = 3

    def __init__(self, message: str, code: int = 3) -> None:
        Error.__init__(self, message, code)


class OutOfMemoryError(Error, MemoryError):
    """The library could not allocate memory ("Out of Memory!!!")."""

    code = 4


class CardError(Error, ValueError):
    """A card the format cannot store: longer than 320 characters, or with a
    byte below 32 (a control character), or a character outside Latin-1."""

    code = 5


class RangeError(Error, IndexError):
    """A card index past the end of the deck ("No such card: ...")."""

    code = 6


class ArgumentError(Error, ValueError):
    """A layout, part or other argument that does not exist."""

    code = 7


class ClosedError(Error, ValueError):
    """A deck used after `close()` (as a closed file raises ValueError)."""

    code = 7


class RefusedError(Error, ValueError):
    """A conversion the library's plan refuses before anything is written:
    the target is the source, or a file of one kind is given as the other
    (a scrambled project file as a card file).  `status` is the kal_plan_status
    of kal/plan.h; the message is the library's reason."""

    def __init__(self, message: str, status: int) -> None:
        Error.__init__(self, message, 0)
        self.status = status


_BY_CODE: Dict[int, Type[Error]] = {
    1: OpenError,
    2: CreateError,
    3: WriteError,
    4: OutOfMemoryError,
    5: CardError,
    6: RangeError,
    7: ArgumentError,
}


def decode(raw: bytes) -> str:
    """Text from the library (a message, a path) as the file system names it."""
    if sys.platform == "win32":
        return raw.decode("mbcs", "replace")
    return os.fsdecode(raw)


def from_status(code: int, raw_message: bytes) -> Error:
    """The exception for a kal_error the library filled."""
    cls = _BY_CODE.get(code, Error)
    return cls(decode(raw_message), code)


def from_message(raw_message: bytes) -> Error:
    """The exception for a message of the kal.h functions, by its wording."""
    text = decode(raw_message)
    if text.startswith("Cannot open file"):
        return OpenError(text)
    if text.startswith("Cannot create file"):
        return CreateError(text)
    if text.startswith("Cannot write file"):
        return WriteError(text)
    if text.startswith("Out of Memory"):
        return OutOfMemoryError(text, 4)
    if text.startswith("Invalid flag"):
        return ArgumentError(text, 7)
    return Error(text)
