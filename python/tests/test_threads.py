"""Calls on different files from several threads at once give what one thread gives."""

import concurrent.futures
import threading

import kal
from conftest import EXAMPLES, IMPORTS


def _work(tmp_path, n, source, layout, part):
    folder = tmp_path / f"t{n}"
    folder.mkdir()
    kal.import_deck(EXAMPLES / source, folder / "a.enc", layout=layout, part=part, install_dir=EXAMPLES)
    with kal.Deck.read(folder / "a.enc") as deck:
        deck[1] = f"T 1   THREAD {n}"
        deck.write(folder / "b.enc")
    kal.export(folder / "b.enc", folder / "b.lor", layout="lor", part="all")
    kal.rescramble(folder / "b.enc", folder / "c.enc", layout="vek")
    try:
        kal.rescramble(folder / "missing.enc", folder / "d.enc")
    except kal.OpenError as error:
        failure = error.message
    return (folder / "b.lor").read_bytes(), list(kal.Deck.read(folder / "c.enc")), failure


def test_threads(tmp_path):
    jobs = [(n,) + IMPORTS[n % len(IMPORTS)][1:] for n in range(24)]
    (tmp_path / "alone").mkdir()
    alone = {job[0]: _work(tmp_path / "alone", *job) for job in jobs[:4]}
    start = threading.Barrier(8)

    def run(job):
        if job[0] < 8:
            start.wait()
        return job[0], _work(tmp_path, *job)

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = dict(pool.map(run, jobs))
    for n, (lor, cards, failure) in results.items():
        # Each thread's message is its own, and its cards are its own.
        assert failure == f"Cannot open file '{tmp_path}/t{n}/missing.enc'"
        assert f"THREAD {n}".encode() in lor
        if n < 4:
            other_lor, other_cards, _ = alone[n]
            assert (lor, cards) == (other_lor, other_cards)


def test_one_deck_shared_by_threads():
    deck = kal.Deck.from_cards([])

    def add(n):
        for i in range(50):
            deck.append(f"C {n} {i}")
            _ = deck[-1]

    threads = [threading.Thread(target=add, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(deck) == sorted(f"C {n} {i}" for n in range(8) for i in range(50))


def test_threads_iterate_decks_at_once():
    # Iteration takes cards a block at a time: decks larger than a block, shared
    # and not, read whole by threads at once while another thread changes one.
    cards = [f"C {i:06d}" for i in range(10000)]
    shared, changing = kal.Deck.from_cards(cards), kal.Deck.from_cards(cards)
    own = [shared.copy() for _ in range(4)]
    start = threading.Barrier(9)
    seen = {}

    def read(n, deck):
        start.wait()
        seen[n] = list(deck)

    def change():
        start.wait()
        for i in range(200):
            changing.insert(0, f"NEW {i}")
            del changing[-1]

    threads = [threading.Thread(target=read, args=(n, deck)) for n, deck in enumerate([shared] * 4 + own)]
    threads.append(threading.Thread(target=change))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(seen[n] == cards for n in range(8))
    assert len(changing) == len(cards) and changing[0] == "NEW 199" and changing[-1] == cards[-201]
