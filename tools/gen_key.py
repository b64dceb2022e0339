#!/usr/bin/env python3
"""Generate the default key text of kal (data/kal.key).

Run once; the result is committed as data and must never change, since a
scrambled project file can be read only with the key text that wrote it.

    python3 tools/gen_key.py > data/kal.key

The key text is 7,975 characters of codes 32..127 (127 included), with no
newline.  Only its first 24 rows of 320 characters are used.
"""
import random
import sys

LENGTH = 7975
SEED = 20261222


def main() -> None:
    rng = random.Random(SEED)
    text = bytes(rng.randrange(32, 128) for _ in range(LENGTH))
    if 127 not in text:  # the format allows every code up to 127; use it
        text = text[:-1] + b"\x7f"
    sys.stdout.buffer.write(text)


if __name__ == "__main__":
    main()
