"""kal: read, change and write scrambled project files; convert card files.

The cost-estimating application keeps a project's input deck, a sequence of
fixed-column text cards, in a scrambled project file.  This package binds
the kal C library (libkal.so, kal.dll) through ctypes:

  Deck                  the cards of one file, a mutable sequence of str
  CardReader, read_cards   the cards of a file of any size, one at a time
  CardWriter, write_cards  a new file written one card at a time
  import_deck(...)      a card file (dav, lor, zun) to a new scrambled file
  export(...)           a scrambled file to a card file (zun, vek, lor, dav, tavrel)
  rescramble(...)       the zun or vek selection into a new scrambled file
  Error and subclasses  every failure, with the library's message

Cards are 8-bit text, decoded and encoded as Latin-1: every byte 32..255
is kept in its column of the 320 (Deck.full), while deck[i] is the trimmed
view every export sees (no trailing characters outside 33..126).  Paths may
be str, bytes or os.PathLike.

Example, one card changed in place, every other record kept byte for byte:

>>> import kal                                          # doctest: +SKIP
>>> with kal.Deck.read("project.enc") as deck:          # doctest: +SKIP
...     deck[2] = deck[2].replace("HOUSTON TX", "DALLAS TX ")
...     deck.write("project.enc")

The library is found through the environment variable KAL_LIBRARY, beside
this package, where its installation put it, or by the system's library
search; `kal.library_path` says which file was loaded.  docs/python.md in
the project (installed as share/doc/kal/docs/python.md) holds the whole API and
worked scripts.
"""

from ._version import __version__
from ._errors import (ArgumentError, CardError, ClosedError, CreateError, Error, OpenError, RefusedError,
                      OutOfMemoryError, RangeError, WriteError)
from ._lib import library_path, KAL_CARD_SIZE as CARD_SIZE, KAL_HEAD_SIZE as HEAD_SIZE
from ._deck import (CardLike, Deck, EXPORT_LAYOUTS, ExportLayout, ExportPart, IMPORT_LAYOUTS,
                    ImportLayout, ImportPart, PathLike, RescrambleLayout)
from ._convert import ReferenceCardsWarning, Result, export, import_deck, rescramble
from ._stream import CardReader, CardWriter, read_cards, write_cards

__all__ = [
    "__version__",
    "library_path",
    "CARD_SIZE",
    "HEAD_SIZE",
    "IMPORT_LAYOUTS",
    "EXPORT_LAYOUTS",
    "Deck",
    "CardReader",
    "CardWriter",
    "read_cards",
    "write_cards",
    "CardLike",
    "PathLike",
    "ImportLayout",
    "ExportLayout",
    "RescrambleLayout",
    "ImportPart",
    "ExportPart",
    "import_deck",
    "export",
    "rescramble",
    "Error",
    "OpenError",
    "CreateError",
    "WriteError",
    "OutOfMemoryError",
    "CardError",
    "RangeError",
    "ArgumentError",
    "ClosedError",
    "RefusedError",
    "Result",
    "ReferenceCardsWarning",
]

# The classes are documented, shown and pickled under the package's name.
for _public in (Deck, CardReader, CardWriter, Error, OpenError, CreateError, WriteError, OutOfMemoryError, CardError,
                RangeError, ArgumentError, ClosedError, RefusedError, Result,
                ReferenceCardsWarning):
    _public.__module__ = __name__
del _public
