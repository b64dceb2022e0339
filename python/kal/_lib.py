"""Loading the kal shared library and declaring its C functions for ctypes.

The library is looked for, in this order: the file named by the environment
variable KAL_LIBRARY (and nothing else when it is set), the library beside
this package, the library of the installation this package came with
(`_location.py`), and the system's library search.  The first that loads is
used for the life of the process.  When none loads, ImportError names every
place tried.
"""

from __future__ import annotations

import ctypes
import os
import stat
import sys
import threading
from typing import List, Optional, Tuple

from . import _location

KAL_CARD_SIZE = 320
KAL_HEAD_SIZE = 40320
KAL_ERROR_MESSAGE_SIZE = 4352
KAL_WRITE_FRESH_KEY_MATERIAL = 1

if sys.platform == "win32":
    _NAMES: Tuple[str, ...] = ("kal.dll",)
elif sys.platform == "darwin":
    _NAMES = ("libkal.1.dylib", "libkal.dylib")
else:
    # The soname first: it names the major version this package was made for.
    _NAMES = ("libkal.so.1", "libkal.so")


class KalError(ctypes.Structure):
    """struct kal_error of kal/deck.h."""

    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * KAL_ERROR_MESSAGE_SIZE),
                ("sys_errno", ctypes.c_int), ("reason", ctypes.c_char * KAL_ERROR_MESSAGE_SIZE)]


_RANDOM = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.c_size_t)
_CLOCK = ctypes.CFUNCTYPE(ctypes.c_longlong, ctypes.c_void_p)
MESSAGE_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_char_p)


class KalOptions(ctypes.Structure):
    """struct kal_options of kal/deck.h."""

    _fields_ = [
        ("key_text", ctypes.c_char_p),
        ("key_text_size", ctypes.c_size_t),
        ("key_file", ctypes.c_char_p),
        ("install_dir", ctypes.c_char_p),
        ("random", _RANDOM),
        ("random_context", ctypes.c_void_p),
        ("clock", _CLOCK),
        ("clock_context", ctypes.c_void_p),
    ]


def _candidates() -> List[str]:
    """Every file to try, in order, before the system's library search."""
    package_dir = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.join(package_dir, name) for name in _NAMES]
    relative = _location.LIBRARY_DIR_FROM_PACKAGE
    if relative:
        library_dir = os.path.normpath(os.path.join(package_dir, relative))
        found += [os.path.join(library_dir, name) for name in _NAMES]
    return found


# The functions every kal library of this major version exports.
_REQUIRED = ("kal_imp", "kal_exp", "kal_set_message_handler", "kal_deck_new", "kal_deck_read",
             "kal_deck_import", "kal_deck_free", "kal_deck_count", "kal_deck_card", "kal_deck_head",
             "kal_deck_set", "kal_deck_insert", "kal_deck_erase", "kal_deck_write", "kal_deck_export",
             "kal_deck_copy", "kal_deck_cards", "kal_deck_insert_cards", "kal_deck_erase_cards",
             "kal_deck_rescramble", "kal_reader_open", "kal_reader_head", "kal_reader_next",
             "kal_reader_record", "kal_reader_encoded", "kal_reader_tail", "kal_reader_close",
             "kal_writer_create", "kal_writer_card", "kal_writer_record", "kal_writer_tail",
             "kal_writer_commit", "kal_writer_abort")


class _Unusable(Exception):
    """Why one file cannot be the kal library."""


def _missing(library: ctypes.CDLL) -> Optional[str]:
    return next((name for name in _REQUIRED if not hasattr(library, name)), None)


def _open(path: str, search: bool = False) -> ctypes.CDLL:
    """Load the kal library at `path` (a name for the loader's own search when
    `search`), or _Unusable saying why it cannot be.

    Only a regular file is loaded (a FIFO would block the loader, a device
    or folder is no library), and only one exporting every function of kal.h
    and deck.h: another library (the C runtime, say) is refused here instead
    of failing at its first call."""
    if not search:
        try:
            info = os.stat(path)
        except OSError as error:
            raise _Unusable(error.strerror or str(error)) from None
        if not stat.S_ISREG(info.st_mode):
            raise _Unusable("not a regular file")
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        raise _Unusable(str(error)) from None
    missing = _missing(library)
    if missing:
        raise _Unusable(f"no kal library: it has no function {missing}")
    return library


def _load() -> Tuple[ctypes.CDLL, str]:
    tried: List[str] = []
    named = os.environ.get("KAL_LIBRARY")
    if named:
        # A relative path is taken from the current folder now: the library
        # finds its key file from its own path, which must not change with a
        # later os.chdir.  A bare name is left to the loader's search.
        search = os.sep not in named and not (os.altsep and os.altsep in named)
        if not search:
            named = os.path.abspath(named)
        try:
            return _open(named, search), named
        except _Unusable as error:
            raise ImportError(
                f"kal: cannot load the library named by KAL_LIBRARY, '{named}': {error}"
            ) from None
    for path in _candidates():
        tried.append(path)
        if os.path.lexists(path):
            try:
                return _open(path), path
            except _Unusable as error:
                tried[-1] = f"{path} ({error})"
    # The system's search: the loader's own paths (LD_LIBRARY_PATH, ld.so.cache,
    # PATH on Windows), then what ctypes.util finds.
    names = list(_NAMES)
    import ctypes.util  # only here: it brings subprocess and tempfile with it

    found = ctypes.util.find_library("kal")
    if found and found not in names:
        names.append(found)
    for name in names:
        tried.append(f"{name} (system library search)")
        try:
            return _open(name, search=True), name
        except _Unusable as error:
            if "no kal library" in str(error):
                tried[-1] = f"{name} (system library search: {error})"
    raise ImportError(
        "kal: cannot find the kal shared library; looked for: "
        + "; ".join(tried)
        + ". Install the library, or set KAL_LIBRARY to the file's path."
    )


lib, library_path = _load()
# The same library, its calls made holding the interpreter lock: for the
# short calls that only copy from a deck in memory (a card, a block of
# cards), where letting go of the lock and taking it back costs more than
# the call, and threads iterating decks would queue for the lock.
quick = ctypes.PyDLL(library_path)

_deck_p = ctypes.c_void_p
_error_p = ctypes.POINTER(KalError)
_options_p = ctypes.POINTER(KalOptions)


def _declare(name: str, restype: object, *argtypes: object) -> None:
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


_declare("kal_imp", ctypes.c_int, *([ctypes.c_char_p] * 5))
_declare("kal_exp", ctypes.c_int, *([ctypes.c_char_p] * 5))
_declare("kal_set_message_handler", None, MESSAGE_HANDLER)
_declare("kal_deck_new", _deck_p, _options_p, _error_p)
_declare("kal_deck_read", _deck_p, ctypes.c_char_p, _options_p, _error_p)
_declare("kal_deck_import", _deck_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int, _options_p, _error_p)
_declare("kal_deck_free", None, _deck_p)
_declare("kal_deck_count", ctypes.c_size_t, _deck_p)
_declare("kal_deck_card", ctypes.POINTER(ctypes.c_char), _deck_p, ctypes.c_size_t,
         ctypes.POINTER(ctypes.c_size_t))
_declare("kal_deck_head", ctypes.POINTER(ctypes.c_ubyte), _deck_p)
_declare("kal_deck_set", ctypes.c_int, _deck_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, _error_p)
_declare("kal_deck_insert", ctypes.c_int, _deck_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, _error_p)
_declare("kal_deck_erase", ctypes.c_int, _deck_p, ctypes.c_size_t, _error_p)
_declare("kal_deck_write", ctypes.c_int, _deck_p, ctypes.c_char_p, ctypes.c_int, _error_p)
_declare("kal_deck_export", ctypes.c_int, _deck_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int, _error_p)
_declare("kal_deck_copy", _deck_p, _deck_p, _error_p)
quick.kal_deck_count.restype, quick.kal_deck_count.argtypes = ctypes.c_size_t, [_deck_p]
quick.kal_deck_card.restype = ctypes.POINTER(ctypes.c_char)
quick.kal_deck_card.argtypes = [_deck_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
quick.kal_deck_cards.restype = ctypes.c_int
quick.kal_deck_cards.argtypes = [_deck_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p,
                                 _error_p]
_size_p = ctypes.POINTER(ctypes.c_size_t)
_declare("kal_deck_cards", ctypes.c_int, _deck_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_void_p,
         ctypes.c_void_p, _error_p)
_declare("kal_deck_insert_cards", ctypes.c_int, _deck_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_void_p,
         ctypes.c_size_t, _error_p)
_declare("kal_deck_erase_cards", ctypes.c_int, _deck_p, ctypes.c_size_t, ctypes.c_size_t, _error_p)
_declare("kal_deck_rescramble", ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, _options_p,
         _error_p)

_reader_p = ctypes.c_void_p
_writer_p = ctypes.c_void_p
_chars_p = ctypes.POINTER(ctypes.c_char)
_declare("kal_reader_open", _reader_p, ctypes.c_char_p, _options_p, _error_p)
_declare("kal_reader_head", ctypes.POINTER(ctypes.c_ubyte), _reader_p)
_declare("kal_reader_next", ctypes.c_int, _reader_p, ctypes.POINTER(_chars_p), _size_p, _error_p)
_declare("kal_reader_record", _chars_p, _reader_p)
_declare("kal_reader_encoded", ctypes.c_int, _reader_p)
_declare("kal_reader_tail", _chars_p, _reader_p, _size_p)
_declare("kal_reader_close", None, _reader_p)
_declare("kal_writer_create", _writer_p, ctypes.c_char_p, ctypes.c_char_p, _options_p, _error_p)
_declare("kal_writer_card", ctypes.c_int, _writer_p, ctypes.c_char_p, ctypes.c_size_t, _error_p)
_declare("kal_writer_record", ctypes.c_int, _writer_p, ctypes.c_char_p, _error_p)
_declare("kal_writer_tail", ctypes.c_int, _writer_p, ctypes.c_char_p, ctypes.c_size_t, _error_p)
_declare("kal_writer_commit", ctypes.c_int, _writer_p, _error_p)
_declare("kal_writer_abort", None, _writer_p)


# ---- messages of kal_exp ----------------------------------------------------------------
#
# kal_exp reports through the process-wide message handler, called on the
# thread making the call.  One handler is installed, once: it hands each
# message to the capture of its thread, when that thread is inside
# call_capturing(), and otherwise does what the library's default does (the
# message and a newline to standard error, in one write), so that calls made
# by other code in the process are reported as before.

_captures = threading.local()
_handler_lock = threading.Lock()
_handler: Optional[object] = None


def _on_message(message: Optional[bytes]) -> None:
    text = message or b""
    sink = getattr(_captures, "messages", None)
    if sink is not None:
        sink.append(text)
        return
    try:
        os.write(2, text + b"\n")
    except OSError:
        pass


def _install_handler() -> None:
    global _handler
    with _handler_lock:
        if _handler is None:
            _handler = MESSAGE_HANDLER(_on_message)
            lib.kal_set_message_handler(_handler)


def call_capturing(function: object, *args: object) -> Tuple[int, List[bytes]]:
    """Call one of the kal.h functions, returning its result and its messages."""
    _install_handler()
    messages: List[bytes] = []
    _captures.messages = messages
    try:
        result = function(*args)  # type: ignore[operator]
    finally:
        _captures.messages = None
    return result, messages
