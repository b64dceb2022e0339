#!/usr/bin/env python3
"""The latency of `kal lsp` after a one-character change, as an editor sees it.

    bench/lsp_latency.py KAL_TOOL [CARDS] [--tabs]

Makes a lor deck of CARDS cards (10,000 by default; with --tabs every card
holds a tab, so every line has a finding), opens it in `kal lsp`, then types
and removes one character in its middle 20 times, and prints the median and
the longest time from sending each change to reading its diagnostics whole
(the server re-lints the deck, imports it and writes the diagnostics; the
time includes the pipe, not the client's parse of the answer).
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HEAD = ["KELTA PROJ DX+ARCH  RLRJIHNVPH                           REPORT           PROJID",
        "T 1   TITLE", "T 2", "T 3", "T 4", "T 5"]


def frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def read(stream):
    header = b""
    while not header.endswith(b"\r\n\r\n"):
        byte = stream.read(1)
        if not byte:
            raise SystemExit("kal lsp ended early")
        header += byte
    length = int(header.split(b"Content-Length:")[1].split(b"\r\n")[0])
    return stream.read(length)


def main():
    args = [a for a in sys.argv[1:] if a != "--tabs"]
    if not args:
        raise SystemExit(__doc__)
    tool, cards = os.path.abspath(args[0]), int(args[1]) if len(args) > 1 else 10000
    sep = "\t" if "--tabs" in sys.argv else " "
    body = ["B     LINE%s%05d   SOME TEXT OF A CARD                       1.00   2.00" % (sep, i)
            for i in range(cards - len(HEAD))]
    with tempfile.TemporaryDirectory() as work:
        deck = os.path.join(work, "big.lor")
        text = "\n".join(HEAD + body) + "\n"
        with open(deck, "w", encoding="ascii") as f:
            f.write(text)
        server = subprocess.Popen([tool, "lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=work)

        def send(message):
            server.stdin.write(frame(message))
            server.stdin.flush()

        uri = "file://" + deck
        send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
              "params": {"capabilities": {}, "initializationOptions": {"installDir": ""}}})
        read(server.stdout)
        send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
              "params": {"textDocument": {"uri": uri, "languageId": "lor", "version": 1, "text": text}}})
        findings = len(json.loads(read(server.stdout))["params"]["diagnostics"])
        line, times = cards // 2, []
        for i in range(20):
            end = 10 if i % 2 == 0 else 11
            change = {"range": {"start": {"line": line, "character": 10}, "end": {"line": line, "character": end}},
                      "text": "X" if i % 2 == 0 else ""}
            start = time.perf_counter()
            send({"jsonrpc": "2.0", "method": "textDocument/didChange",
                  "params": {"textDocument": {"uri": uri, "version": 2 + i}, "contentChanges": [change]}})
            read(server.stdout)
            times.append((time.perf_counter() - start) * 1000)
        send({"jsonrpc": "2.0", "id": 2, "method": "shutdown"})
        read(server.stdout)
        send({"jsonrpc": "2.0", "method": "exit"})
        server.wait()
    print("%d cards, %d findings: a one-character change %.1f ms (median of 20), %.1f ms at most"
          % (cards, findings, statistics.median(times), max(times)))


if __name__ == "__main__":
    main()
