"""The conversions of the kal tool as Python functions: import, export, rescramble.

import_deck and export go through the deck API (kal_deck_import with
kal_deck_write, kal_deck_read with kal_deck_export), which gives the results
of kal_imp() and kal_exp() and returns its errors.  rescramble has no deck
form: it is kal_exp(..., "-ee") itself, with its message caught on the
calling thread (see _lib.call_capturing) and raised.
"""

from __future__ import annotations

from typing import Optional

from . import _errors
from ._deck import (Deck, ExportLayout, ExportPart, ImportLayout, ImportPart, PathLike,
                    RescrambleLayout, choose, encode_path, LAYOUTS)
from ._lib import call_capturing, lib


def import_deck(source: PathLike, target: PathLike, layout: ImportLayout = "dav",
                part: ImportPart = "project",
                key_file: Optional[PathLike] = None,
                install_dir: Optional[PathLike] = None) -> None:
    """Import the card file `source` into a new scrambled project file `target`.

    As `kal import --layout LAYOUT --part PART SOURCE TARGET`, that is
    kal_imp("-std"|"-w"|"-p", "-dav"|"-lor"|"-zun", "-de", source, target):
    the same cards, with fresh key material.  layout: "dav", "lor" or "zun";
    part: "project", "all" or "area"; key_file and install_dir as the tool's
    --key-file and --install-dir (None: KAL_KEY_FILE and KAL_INSTALL_DIR;
    install_dir="" merges no reference cards).  The target is replaced only
    on success.

    >>> import kal
    >>> kal.import_deck("examples/ge2.dav", "a.enc", install_dir="examples")  # doctest: +SKIP
    """
    with Deck.import_cards(source, layout, part, key_file, install_dir) as deck:
        deck.write(target)


def export(source: PathLike, target: PathLike, layout: ExportLayout = "zun",
           part: ExportPart = "project",
           key_file: Optional[PathLike] = None) -> None:
    """Export the scrambled project file `source` to the card file `target`.

    As `kal export --layout LAYOUT --part PART SOURCE TARGET`, that is
    kal_exp("-std"|"-w", "-zun"|..., "-ed", source, target), byte for byte.
    layout: "zun", "vek", "lor", "dav" or "tavrel"; part: "project" or "all".

    >>> import kal
    >>> kal.export("a.enc", "a.lor", layout="lor", part="all")  # doctest: +SKIP
    """
    with Deck.read(source, key_file) as deck:
        deck.export(target, layout, part)


def rescramble(source: PathLike, target: PathLike, layout: RescrambleLayout = "zun") -> None:
    """Write the zun or vek selection of the project part of `source` into the
    new scrambled project file `target`, with fresh key material.

    As `kal rescramble --layout LAYOUT SOURCE TARGET`, that is
    kal_exp("-std", "-zun"|"-vek", "-ee", source, target); `target` may be
    `source` itself.  It takes the key file from the environment, as every
    function of kal.h does (KAL_KEY_FILE, else the installed one): it has
    no key_file keyword, because a setting of one call cannot be given to
    kal_exp without changing the whole process's environment.

    >>> import kal
    >>> kal.rescramble("a.enc", "v.enc", layout="vek")  # doctest: +SKIP
    """
    choose(layout, ("zun", "vek"), "layout", LAYOUTS)
    result, messages = call_capturing(lib.kal_exp, b"-std", b"-" + layout.lower().encode(),
                                      b"-ee", encode_path(source), encode_path(target))
    if result != 0:
        if messages:
            raise _errors.from_message(messages[-1])
        raise _errors.Error("rescramble failed without a message from the library")
