"""bench.py [--cards N] [--tool PATH]: the kal package's speed and memory.

Run from the project's root with the library to measure, e.g.

    KAL_LIBRARY=build/default/libkal.so.1 python3 python/bench.py

It prints one line per figure (the best of three runs; memory as the peak
resident size of a child interpreter doing only that step) and, where a
figure has one, the bound the package keeps.  docs/python.md holds the
figures of the project's machine.  Nothing is asserted: times depend on the
machine.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time
from typing import Callable, List

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import kal  # noqa: E402


def best(run: Callable[[], object], times: int = 3) -> float:
    found = []
    for _ in range(times):
        start = time.perf_counter()
        run()
        found.append(time.perf_counter() - start)
    return min(found)


def peak(command: List[str], env: "dict[str, str] | None" = None) -> "tuple[float, float]":
    """Seconds and peak resident MiB of one child process running `command`.

    The peak is measured by /usr/bin/time where there is one: a child of a
    process this large would otherwise count from this process's size."""
    report = os.path.join(tempfile.gettempdir(), f"kal-bench-{os.getpid()}.rss")
    timed = ["/usr/bin/time", "-f", "%M", "-o", report] if os.path.exists("/usr/bin/time") else []
    start = time.perf_counter()
    child = subprocess.Popen(timed + command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"bench: {' '.join(command)} failed")
    if timed:
        with open(report) as file:
            kib = int(file.read().split()[-1])
        os.remove(report)
        return seconds, kib / 1024
    return seconds, usage.ru_maxrss / 1024


def child_peak(code: str, *args: str) -> "tuple[float, float]":
    """Seconds and peak MiB of a child interpreter running `code`."""
    return peak([sys.executable, "-c", code, *args], dict(os.environ, PYTHONPATH=HERE))


def line(what: str, value: str, bound: str = "") -> None:
    print(f"{what:<52} {value:>14}  {bound}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cards", type=int, default=10**6)
    parser.add_argument("--tool", default=os.path.join("build", "default", "tools", "kal", "kal"))
    args = parser.parse_args()
    n = args.cards
    def card(i: int) -> str:
        return f"C {i:07d}  A CARD OF THE BENCHMARK, {i % 97:02d}"

    folder = tempfile.mkdtemp(prefix="kal-bench-")
    big = os.path.join(folder, "big.enc")
    print(f"kal {kal.__version__}, {kal.library_path}, {n:,} cards")
    # The file first, streamed, and the conversions while this process is
    # still small (a child's peak counts from what it was forked from).
    kal.write_cards(big, (card(i) for i in range(n)))
    # Whole-file conversions, each in a child process of its own: time and
    # peak memory against the tool's.
    lor = os.path.join(folder, "big.lor")
    seconds, mib = child_peak("import sys, kal; kal.export(sys.argv[1], sys.argv[2], layout='lor', part='all')",
                              big, lor)
    line("kal.export (lor, whole file)", f"{seconds:.3f} s {mib:.1f} MiB")
    if os.path.exists(args.tool):
        seconds, mib = peak([args.tool, "export", "--force", "--layout", "lor", "--part", "all", big,
                                  lor + ".tool"])
        line("  the tool's export", f"{seconds:.3f} s {mib:.1f} MiB", "the package within 1.5 x, 16 MiB")
    seconds, mib = child_peak("import sys, kal; kal.rescramble(sys.argv[1], sys.argv[2])", big, big + ".re")
    line("kal.rescramble (zun)", f"{seconds:.3f} s {mib:.1f} MiB")
    if os.path.exists(args.tool):
        seconds, mib = peak([args.tool, "rescramble", "--force", big, big + ".re.tool"])
        line("  the tool's rescramble", f"{seconds:.3f} s {mib:.1f} MiB")
    seconds, mib = child_peak("import sys, kal; sum(1 for _ in kal.read_cards(sys.argv[1]))", big)
    line("kal.read_cards, whole file", f"{seconds:.3f} s {mib:.1f} MiB")
    seconds, mib = child_peak("import sys, kal; kal.import_deck(sys.argv[1], sys.argv[2], layout='lor', part='all',"
                              " install_dir='')", lor, big + ".imp")
    line("kal.import_deck (lor, whole deck)", f"{seconds:.3f} s {mib:.1f} MiB")
    seconds, mib = child_peak("import kal")
    line("  (import kal alone)", f"{seconds:.3f} s {mib:.1f} MiB")
    cards = [card(i) for i in range(n)]

    deck = kal.Deck.from_cards(cards)
    line("Deck.from_cards", f"{best(lambda: kal.Deck.from_cards(cards).close(), 1):.3f} s")
    line("list(deck)", f"{best(lambda: list(deck)):.3f} s", "under 0.3 s at 10^6 cards")
    line("deck[:]", f"{best(lambda: deck[:]):.3f} s")
    line("deck.to_columns()", f"{best(deck.to_columns):.3f} s")
    try:
        import pandas  # type: ignore[import]
    except ImportError:
        line("pandas.DataFrame(deck.to_columns())", "no pandas")
    else:
        line("pandas.DataFrame(deck.to_columns())", f"{best(lambda: pandas.DataFrame(deck.to_columns())):.3f} s")

    # Eight threads iterating eight decks at once, against one thread
    # iterating them one after the other.
    decks = [deck.copy() for _ in range(8)]
    one = best(lambda: [list(d) for d in decks], 1)

    def eight() -> None:
        threads = [threading.Thread(target=list, args=(d,)) for d in decks]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    line("8 decks iterated: one thread / eight threads", f"{one / best(eight, 1):.2f} x", "at least 1 x")
    for d in decks:
        d.close()

    small = kal.Deck.from_cards(cards[:100000])
    line("del deck[0:10000] (10^5 cards)", f"{best(lambda: small.__delitem__(slice(0, 10000)), 1):.4f} s")
    line("deck[0:0] = 10^4 cards (10^5 cards)",
         f"{best(lambda: small.__setitem__(slice(0, 0), cards[:10000]), 1):.4f} s")

    line("deck.write", f"{best(lambda: deck.write(big)):.3f} s")
    line("sum(1 for _ in kal.read_cards(path))", f"{best(lambda: sum(1 for _ in kal.read_cards(big)), 1):.3f} s")
    line("kal.write_cards(path, cards)", f"{best(lambda: kal.write_cards(big + '.w', cards), 1):.3f} s")
    deck.close()

    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    os.rmdir(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
