"""The exceptions of the kal package and the mapping from the library's errors.

Every failure of the library becomes one exception carrying the library's
message exactly as it words it ("Cannot open file 'x.enc'") and the reason
behind it where the library gives one; its class follows the kal_status of
kal/deck.h, and for a file that cannot be opened, created or written, the
system's error number too: OpenError for a missing file is also a
FileNotFoundError, for a folder an IsADirectoryError, and so on.
"""

from __future__ import annotations

import errno as _errno
import os
import sys
from typing import Dict, Optional, Tuple, Type


class Error(Exception):
    """A failure reported by the kal library.

    `message` is the library's message, word for word; `reason` the
    library's reason behind it ("No such file or directory", "Not a
    scrambled project file (18 bytes; one has at least 40,320)"), "" when it
    has none; `str(error)` is the message, then the reason after a colon.
    `code` is the library's kal_status number (0 when the package itself
    found the fault before calling the library).

    >>> import kal
    >>> try:
    ...     kal.Deck.read("no/such/file.enc")
    ... except kal.OpenError as error:
    ...     print(error.message)
    Cannot open file 'no/such/file.enc'
    """

    code: int = 0
    reason: str = ""

    def __init__(self, message: str, code: int = 0) -> None:
        super().__init__(message)
        self.message = message
        if code:
            self.code = code

    def __str__(self) -> str:
        return f"{self.message}: {self.reason}" if self.reason else self.message


class _FileError(Error, OSError):
    """The failures about one file: an OSError whose errno is the system's
    error number behind it (None when the system reported none), strerror
    the library's reason (or the system's words for the number) and
    filename the file the library names."""

    def __init__(self, message: str, code: int = 0) -> None:
        Error.__init__(self, message, code)
        self.errno = None  # type: ignore[assignment]
        self.strerror = None  # type: ignore[assignment]
        self.filename = _quoted(message)


class OpenError(_FileError):
    """A file cannot be opened or read, or is no scrambled project file."""

    code = 1

    def __init__(self, message: str, code: int = 1) -> None:
        _FileError.__init__(self, message, code)


class CreateError(_FileError):
    """A scrambled target, or new key material, cannot be made."""

    code = 2

    def __init__(self, message: str, code: int = 2) -> None:
        _FileError.__init__(self, message, code)


class WriteError(_FileError):
    """Writing a target failed (a full disk, say); the target is untouched."""

    code = 3

    def __init__(self, message: str, code: int = 3) -> None:
        _FileError.__init__(self, message, code)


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


def _quoted(message: str) -> Optional[str]:
    """The file a message names between its first and last quote."""
    first, last = message.find("'"), message.rfind("'")
    return message[first + 1:last] if 0 <= first < last else None


# The system's error numbers that Python gives classes of their own, and the
# class of each file failure with each of them: OpenError.FileNotFound is an
# OpenError and a FileNotFoundError.
_SYSTEM_CLASSES: Tuple[Tuple[str, Type[OSError], Tuple[int, ...]], ...] = (
    ("FileNotFound", FileNotFoundError, (_errno.ENOENT,)),
    ("IsADirectory", IsADirectoryError, (_errno.EISDIR,)),
    ("NotADirectory", NotADirectoryError, (_errno.ENOTDIR,)),
    ("Permission", PermissionError, (_errno.EACCES, _errno.EPERM)),
    ("FileExists", FileExistsError, (_errno.EEXIST,)),
)
_WITH_SYSTEM: Dict[Tuple[Type[Error], int], Type[Error]] = {}
for _base in (OpenError, CreateError, WriteError):
    for _suffix, _system, _numbers in _SYSTEM_CLASSES:
        _mixed = type(_base.__name__, (_base, _system), {
            "__module__": "kal", "__qualname__": f"{_base.__name__}.{_suffix}",
            "__doc__": f"An {_base.__name__} that is also a {_system.__name__}."})
        setattr(_base, _suffix, _mixed)
        for _number in _numbers:
            _WITH_SYSTEM[(_base, _number)] = _mixed
del _base, _suffix, _system, _numbers, _mixed, _number


def from_status(code: int, raw_message: bytes, sys_errno: int = 0, raw_reason: bytes = b"") -> Error:
    """The exception for a status, message, system error number and reason."""
    cls = _BY_CODE.get(code, Error)
    cls = _WITH_SYSTEM.get((cls, sys_errno), cls)
    error = cls(decode(raw_message), code)
    error.reason = decode(raw_reason)
    if isinstance(error, _FileError):
        error.errno = sys_errno or None  # type: ignore[assignment]
        error.strerror = (error.reason or (os.strerror(sys_errno) if sys_errno else None))  # type: ignore[assignment]
    return error


def from_error(error: object, status: int = 0) -> Error:
    """The exception for a kal_error the library filled (`status`: the call's
    result, for an error left without its code)."""
    code = getattr(error, "code", 0) or status
    return from_status(code, getattr(error, "message", b""), getattr(error, "sys_errno", 0),
                       getattr(error, "reason", b""))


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
