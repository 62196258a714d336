#!/usr/bin/env python3
"""The include rule of the source tree: arrows point down only.

    platform/   files, memory, console, standard error, keys, signals: below everything
                but the fixed texts (msg*.hpp) the console writes
    inter/      the decoder: the shared state and its failure record, never the board
                or the viewer's driver module
    board/      the screen and its display drivers: never the decoder's state, its
                failure record or the driver module
    diag*       the failure text: the board's public header at most, never a driver's
                internals

Every quoted include of every file under SRC is resolved against the including file's
folder and checked against the rules; the test fails with one line per arrow that points
the wrong way.  Usage: check_layers.py SRC
"""
import os
import re
import sys

src = os.path.realpath(sys.argv[1])
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# (files whose path under src starts with this, what they may not include)
rules = [
    ("platform/", lambda t: not (t.startswith("platform/") or t == "types.hpp" or t.startswith("msg")),
     "the platform layer includes only itself, types.hpp and the fixed texts"),
    ("inter/", lambda t: t.startswith("board/") or t == "moxi.hpp",
     "the decoder does not reach up into the board or the driver module"),
    ("board/", lambda t: t in ("state.hpp", "diag.hpp", "moxi.hpp") or t.startswith("inter/"),
     "the board does not read the decoder's state, its failure record or the driver module"),
    ("diag", lambda t: t.startswith("board/") and t != "board/board.hpp",
     "the failure text takes the board's public header, not a driver's internals"),
]

bad = []
for root, _, files in os.walk(src):
    for name in files:
        if not name.endswith((".cpp", ".hpp", ".inc")):
            continue
        path = os.path.join(root, name)
        rel = os.path.relpath(path, src)
        with open(path, encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f, 1):
                m = include.match(line)
                if not m:
                    continue
                target = os.path.relpath(os.path.realpath(os.path.join(root, m.group(1))), src)
                for prefix, forbidden, why in rules:
                    if rel.startswith(prefix) and forbidden(target):
                        bad.append(f"{rel}:{n}: includes {target}: {why}")
for b in bad:
    print(b)
print(f"{len(bad)} includes point the wrong way" if bad else "every include points down")
sys.exit(1 if bad else 0)
