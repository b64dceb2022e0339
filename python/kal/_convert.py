"""The conversions of the kal tool as Python functions: import, export, rescramble.

Each returns a Result saying what was done, as the tool's --verbose says it.
export streams: with the key file of the environment it is kal_exp() itself
(its message caught on the calling thread, see _lib.call_capturing), with a
key_file of its own the deck API's kal_deck_export.  import_deck goes
through kal_deck_import and kal_deck_write, which draw fresh key material
from the system's entropy.  rescramble is kal_deck_rescramble, with the key
file of the call.
"""

from __future__ import annotations

import ctypes
import os
import stat
import warnings
from typing import NamedTuple, Optional, Tuple

from . import _errors
from . import _lib
from ._deck import (Deck, ExportLayout, ExportPart, ImportLayout, ImportPart, PathLike,
                    RescrambleLayout, check_plan, choose, encode_path, options, IMPORT_LAYOUTS,
                    EXPORT_LAYOUTS, LAYOUTS, PARTS)
from ._errors import decode
from ._lib import call_capturing, call_reporting, lib

_PART_FLAGS = {"project": b"-std", "all": b"-w", "area": b"-p"}
_PART_WORDS = {"project": "project part", "all": "whole file", "area": "area part"}


class ReferenceCardsWarning(UserWarning):
    """An import given an install_dir merged no reference cards from it."""


class Result(NamedTuple):
    """What a conversion did.

    records_in / records_out count the records of a scrambled source or
    target (from its size), lines_in / lines_out the lines of a card file;
    None where the file is no regular file (a pipe, a device).  For an
    import, reference_cards is the M_X.IND merged (None when none was) and
    reference_note says which, or why none.  str(result) is the line the
    tool's --verbose prints.
    """

    kind: str
    source: str
    target: str
    layout: str
    part: str
    in_place: bool = False
    records_in: Optional[int] = None
    records_out: Optional[int] = None
    lines_in: Optional[int] = None
    lines_out: Optional[int] = None
    reference_cards: Optional[str] = None
    reference_note: Optional[str] = None

    def __str__(self) -> str:
        names = f"{self.source} (in place)" if self.in_place else f"{self.source} -> {self.target}"
        if self.kind == "import":
            return (f"{names}: {self.layout} layout, "
                    f"{'whole deck' if self.part == 'all' else _PART_WORDS[self.part]}; "
                    f"{_count(self.lines_in, 'line', 'in')}, {_count(self.records_out, 'record', 'out')}; "
                    f"{self.reference_note}")
        if self.kind == "export":
            return (f"{names}: {self.layout} layout, {_PART_WORDS[self.part]}; "
                    f"{_count(self.records_in, 'record', 'in')}, {_count(self.lines_out, 'line', 'out')}")
        return (f"{names}: kept {self.records_out} of {self.records_in} records: the {self.layout}"
                " selection of the project part, fresh key material")


def _count(n: Optional[int], what: str, where: str) -> str:
    if n is None:
        return f"{what}s {where} not counted (not a regular file)"
    return f"{n} {what}{'' if n == 1 else 's'} {where}"


def _regular_size(raw: bytes) -> Optional[int]:
    try:
        info = os.stat(decode(raw))  # as str: Windows takes bytes paths as UTF-8
    except OSError:
        return None
    return info.st_size if stat.S_ISREG(info.st_mode) else None


def _records(raw: bytes) -> Optional[int]:
    size = _regular_size(raw)
    if size is None:
        return None
    return max(size - _lib.KAL_HEAD_SIZE, 0) // _lib.KAL_CARD_SIZE


def _lines(raw: bytes) -> Optional[int]:
    """The lines of a regular file (a last line without its end counted too)."""
    if _regular_size(raw) is None:
        return None
    lines, last = 0, b"\n"
    with open(decode(raw), "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            lines += block.count(b"\n")
            last = block[-1:]
    return lines + (last != b"\n")


def _reference_note(part: str, install_dir: Optional[PathLike]) -> Tuple[Optional[str], str]:
    """The reference file an import merges, found as the library finds it
    (the folder, a separator unless it ends in one, M_X.IND; a path that is no
    regular file or cannot be read counts as none), and the words for it."""
    none = "no reference cards merged: "
    if part == "area":
        return None, none + "the area part takes none"
    folder = os.environ.get("KAL_INSTALL_DIR", "") if install_dir is None else decode(encode_path(install_dir))
    if not folder:
        return None, none + "no reference folder set (install_dir or KAL_INSTALL_DIR)"
    path = os.path.join(folder, "M_X.IND")
    try:
        info = os.stat(path)
    except OSError:
        return None, none + f"no M_X.IND in '{folder}'"
    if not stat.S_ISREG(info.st_mode):
        return None, none + f"'{path}' is not a regular file"
    try:
        with open(path, "rb"):
            pass
    except OSError as error:
        return None, none + f"'{path}' cannot be read ({error.strerror})"
    return path, f"reference cards merged from '{path}'"


def import_deck(source: PathLike, target: PathLike, layout: ImportLayout = "dav",
                part: ImportPart = "project",
                key_file: Optional[PathLike] = None,
                install_dir: Optional[PathLike] = None) -> Result:
    """Import the card file `source` into a new scrambled project file `target`.

    As `kal import --layout LAYOUT --part PART SOURCE TARGET`, that is
    kal_imp("-std"|"-w"|"-p", "-dav"|"-lor"|"-zun", "-de", source, target):
    the same cards, with fresh key material.  layout: "dav", "lor" or "zun";
    part: "project", "all" or "area"; key_file and install_dir as the tool's
    --key-file and --install-dir (None: KAL_KEY_FILE and KAL_INSTALL_DIR;
    install_dir="" merges no reference cards).  The target is replaced only
    on success.  The Result says whether reference cards were merged, and
    from where; an install_dir given that holds no readable M_X.IND also
    warns (ReferenceCardsWarning).
    RefusedError, with nothing written, when `source` is a scrambled
    project file or `target` is `source` itself.

    >>> import kal
    >>> kal.import_deck("examples/ge2.dav", "a.enc", install_dir="examples")  # doctest: +SKIP
    """
    choose(layout, IMPORT_LAYOUTS, "layout", LAYOUTS)
    choose(part, ("project", "all", "area"), "part", PARTS)
    raw_source, raw_target = encode_path(source), encode_path(target)
    check_plan(source, target, _lib.KAL_DIRECTION_IMPORT)
    with Deck.import_cards(source, layout, part, key_file, install_dir) as deck:
        deck.write(target)
    merged, note = _reference_note(part.lower(), install_dir)
    if merged is None and install_dir not in (None, "", b"") and part.lower() != "area":
        warnings.warn(ReferenceCardsWarning(note), stacklevel=2)
    return Result("import", decode(raw_source), decode(raw_target), layout.lower(), part.lower(),
                  lines_in=_lines(raw_source), records_out=_records(raw_target),
                  reference_cards=merged, reference_note=note)


def export(source: PathLike, target: PathLike, layout: ExportLayout = "zun",
           part: ExportPart = "project",
           key_file: Optional[PathLike] = None) -> Result:
    """Export the scrambled project file `source` to the card file `target`.

    As `kal export --layout LAYOUT --part PART SOURCE TARGET`, that is
    kal_exp("-std"|"-w", "-zun"|..., "-ed", source, target), byte for byte.
    layout: "zun", "vek", "lor", "dav" or "tavrel"; part: "project" or "all".
    It streams (the memory used does not grow with the file) when the key
    file is the environment's (key_file=None); with a key_file of its own the
    file is read into a deck first.
    RefusedError, with nothing written, when `target` is `source` itself or
    `source` is a card file.

    >>> import kal
    >>> kal.export("a.enc", "a.lor", layout="lor", part="all")  # doctest: +SKIP
    """
    choose(layout, EXPORT_LAYOUTS, "layout", LAYOUTS)
    choose(part, ("project", "all"), "part", PARTS)
    raw_source, raw_target = encode_path(source), encode_path(target)
    check_plan(source, target, _lib.KAL_DIRECTION_EXPORT)
    if key_file is None:
        status, errors = call_reporting(lib.kal_exp, _PART_FLAGS[part.lower()],
                                        b"-" + layout.lower().encode(), b"-ed", raw_source, raw_target)
        if status != 0:
            if errors:
                raise _errors.from_error(errors[-1]) if errors[-1].code else _errors.from_message(errors[-1].message)
            raise _errors.Error("export failed without a message from the library")
    else:
        with Deck.read(source, key_file) as deck:
            deck.export(target, layout, part)
    return Result("export", decode(raw_source), decode(raw_target), layout.lower(), part.lower(),
                  records_in=_records(raw_source), lines_out=_lines(raw_target))


def _same_file(a: bytes, b: bytes) -> bool:
    try:
        return os.path.samefile(decode(a), decode(b))
    except OSError:
        return False


def rescramble(source: PathLike, target: Optional[PathLike] = None, layout: RescrambleLayout = "zun",
               key_file: Optional[PathLike] = None, in_place: bool = False) -> Result:
    """Write the zun or vek selection of the project part of `source` into the
    new scrambled project file `target`, with fresh key material.

    As `kal rescramble --layout LAYOUT SOURCE TARGET`, that is
    kal_exp("-std", "-zun"|"-vek", "-ee", source, target), with the key file
    of this call (key_file; None: KAL_KEY_FILE, else the installed one) for
    reading and writing.  The selection keeps fewer records than the source
    holds, so rewriting the source itself is asked for with in_place=True
    (and no target, or the source again); a target that is the source
    without it is refused (RefusedError) with nothing written.  The Result
    counts the records kept.

    >>> import kal
    >>> kal.rescramble("a.enc", "v.enc", layout="vek")  # doctest: +SKIP
    >>> print(kal.rescramble("a.enc", in_place=True))  # doctest: +SKIP
    a.enc (in place): kept 19 of 49 records: the zun selection of the project part, fresh key material
    """
    layout_number = choose(layout, ("zun", "vek"), "layout", LAYOUTS)
    raw_source = encode_path(source)
    if target is None:
        if not in_place:
            raise TypeError("rescramble() needs a target, or in_place=True to rewrite the source")
        raw_target = raw_source
    else:
        raw_target = encode_path(target)
        if in_place and not (raw_target == raw_source or _same_file(raw_source, raw_target)):
            raise _errors.ArgumentError(
                "Invalid argument: in_place=True rewrites the source; the target names another file")
    # The library's plan: no card file read as a scrambled one, and the
    # source itself only when asked for.
    check_plan(raw_source, raw_target, _lib.KAL_DIRECTION_RESCRAMBLE,
               _lib.KAL_PLAN_REPLACE | (_lib.KAL_PLAN_SAME_ALLOWED if in_place else 0))
    records_in = _records(raw_source)
    opts = options(key_file)
    error = _lib.KalError()
    status = lib.kal_deck_rescramble(raw_source, raw_target, layout_number, ctypes.byref(opts),
                                     ctypes.byref(error))
    if status != 0:
        raise _errors.from_error(error, status)
    return Result("rescramble", decode(raw_source), decode(raw_target), layout.lower(), "project",
                  in_place=in_place, records_in=records_in, records_out=_records(raw_target))
