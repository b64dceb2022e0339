#!/usr/bin/env python3
"""Write a large, realistic card file for the conversion benchmarks.

The decks look like the sample decks in examples/: the opening lines of
their layout, a project part with the usual card kinds (rates, allowances,
reference cards, G, M, I, W, Q/SD, PC/PD) and then an area part of many unit
areas, each a U01 title card, a few U0n section cards and the equipment,
piping and civil cards under them.  Card lengths vary between the short
section cards and full 80-column cards, as in the samples.

The output depends only on the arguments: the same layout, count and seed
give the same bytes on every machine (Python's own generator, seeded here).

  gen_deck.py LAYOUT N OUT [--seed S] [--project N]

LAYOUT is dav, lor or zun.  N is the total number of cards written.  With
--project the project part itself holds that many cards (the deck for the
re-scrambling benchmark, whose work grows with the project part) and the area
part is a single small unit area.
"""

import argparse
import random

WORDS = ("PUMP", "TANK", "VESSEL", "EXCHANGER", "COLUMN", "DRUM", "REACTOR",
         "COMPRESSOR", "FILTER", "HEATER", "COOLER", "SEPARATOR", "TOWER",
         "CS", "SS", "CW", "LINE", "VALVE", "HEADER", "SKID", "BASE", "PIPE")


def words(rng, lo, hi):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(lo, hi)))


def col(text, width):
    """`text` cut or blank-padded to `width` columns."""
    return text[:width].ljust(width)


def number(rng):
    return "%d.%d" % (rng.randint(1, 9999), rng.randint(0, 99))


def tag(rng, letter):
    return "%s-%d%s" % (letter, rng.randint(100, 999), rng.choice(("", "A", "B")))


def opening(layout, rng):
    """The lines a deck of `layout` opens with (header and title lines)."""
    title = "T 1   " + col("BENCH PLANT " + words(rng, 2, 4), 60) + "121"
    t2 = "T 2   01                       HOUSTON TX                         20261130I-P"
    if layout == "zun":
        return [
            "ZP1     " + col("BENCH PLANT " + words(rng, 2, 4), 60) + "03 I-P",
            "ZP2 DENVER CO  20261215 VOR      USD    ROCKY MOUNTAIN   2026",
            "ZP3", "ZP4", "ZP5", "ZP6",
        ]
    lines = ["PROJECT DECK EXPORTED 2026-11-30" if layout == "dav" else "KELTA PROJ DX+ARCH",
             title, t2, "T 3   BASE ESTIMATE, CLASS 3", "T 4   PREPARED BY BENCH"]
    if layout == "lor":
        lines.append("T 5   VOR       2026      USD       U.S. GULF")
    return lines


def project_card(rng, layout):
    """One card of the project part, drawn like the cards of the samples."""
    r = rng.random()
    if r < 0.05:
        return "R     RATES " + words(rng, 1, 3)
    if r < 0.10:
        return "A     ALLOWANCES " + words(rng, 1, 2)
    if r < 0.15:
        return "X%d    %s %s" % (rng.choice((2, 3)), words(rng, 1, 2), number(rng))
    if r < 0.30:
        return "G %d   %s" % (rng.randint(1, 9), col("GENERAL " + words(rng, 1, 2), 24) + number(rng))
    if r < 0.50:
        return "M     " + col("MATERIAL " + words(rng, 1, 2), 24) + number(rng)
    if r < 0.65:
        return "I 1   " + col("INDIRECTS " + words(rng, 1, 2), 24) + str(rng.randint(1, 99))
    if r < 0.72:
        return "I 2   " + col("INDIRECT FIELD", 71) + "XYZ"
    if r < 0.80:
        return "W1    " + col("CRAFT RATE " + number(rng), 36) + "1"
    if r < 0.84:
        return "W3    WAGE OT 1.5"
    if r < 0.88:
        return "B     BASIS " + words(rng, 1, 4)
    if r < 0.94 and layout != "zun":
        return "PC %-6d%s" % (rng.randint(1, 99), words(rng, 1, 3))
    return "C     CURRENCY USD"


def area_cards(rng, layout, area):
    """The cards of one unit area (zun: starting with its Q card)."""
    out = []
    name = col(words(rng, 2, 3) + " AREA %d" % area, 24)
    if layout == "zun":
        out.append("Q     AREA %d %s" % (area, words(rng, 1, 2)))
    elif layout == "dav":
        out.append("U01TITLE " + name + " " * 21 + "%02d 01 20 30" % (area % 100))
    else:
        out.append("U01TITLE " + name + " " * 9 + name + " " * 3 + "10 01 20 30")
    for section in ("U02EQUIP", "U03PIPE", "U04CIVIL"):
        if layout != "zun":
            out.append(section)
        for _ in range(rng.randint(3, 12)):
            if section == "U02EQUIP":
                out.append("E %-8s%s%s" % (tag(rng, rng.choice("VPET")), col(words(rng, 1, 3), 20),
                                           col(rng.choice(("CS", "SS", "AL")), 10) + number(rng)))
            elif section == "U03PIPE":
                k = rng.random()
                if k < 0.4 and layout != "zun":
                    out.append("PC %-6d%s" % (rng.randint(1, 99), words(rng, 1, 2)))
                elif k < 0.6 and layout != "zun":
                    out.append("PD %-6d%d IN" % (rng.randint(1, 99), rng.randint(1, 48)))
                else:
                    out.append("P %-8s%s %d IN" % (tag(rng, "L"), col(words(rng, 1, 2), 20),
                                                   rng.randint(1, 48)))
            else:
                out.append("F %s %d CY" % (col(words(rng, 1, 2), 18), rng.randint(1, 999)))
    return out


def deck(layout, n, seed, project):
    rng = random.Random("%s:%d:%d" % (layout, seed, project or 0))
    lines = opening(layout, rng)
    # The project part: the fixed reference cards, then drawn cards.
    lines += ["R     RATES 2026 GULF COAST", "A     ALLOWANCES STANDARD", "X1    SITE INDEX 1.04",
              "X2    LOCAL PREMIUM 3.5", "X3    FREIGHT 2.0", "B     BASIS OF ESTIMATE",
              "G 1   GENERAL 1               100", "G 2   GENERAL 2               250",
              "M     MATERIAL INDEX          1.10", "Q     QUOTE A", "SD    SPARE DATA"]
    want_project = len(lines) + project if project else min(200, n // 10)
    while len(lines) < want_project:
        lines.append(project_card(rng, layout))
    area = 1
    while len(lines) < n:
        lines += area_cards(rng, layout, area)
        area += 1
        if project:
            break
    return lines[:n] if not project else lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("layout", choices=("dav", "lor", "zun"))
    ap.add_argument("n", type=int)
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--project", type=int, default=0)
    a = ap.parse_args()
    with open(a.out, "w", newline="\n", encoding="ascii") as f:
        for line in deck(a.layout, a.n, a.seed, a.project):
            f.write(line + "\n")


if __name__ == "__main__":
    main()
