#!/usr/bin/env python3
"""Makes a seed corpus for the block fuzz target from the test pictures: the Huffman
tables each picture carries and its entropy-coded data behind the target's header
(fuzz/block_one.cpp), with the picture's luminance blocks per unit and restart interval.
Usage: fuzz/seed_block.py OUT_DIR"""
import pathlib
import struct
import sys

root = pathlib.Path(__file__).resolve().parent.parent
out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)


def parse(b):
    """Tables (num, values) by (class, id), blocks per unit, interval, data."""
    tables, ny, interval, i = {}, 1, 0, 2
    while i + 4 <= len(b) and b[i] == 0xFF:
        m = b[i + 1]
        n = struct.unpack(">H", b[i + 2:i + 4])[0]
        seg = b[i + 4:i + 2 + n]
        if m == 0xC4:
            j = 0
            while j + 17 <= len(seg):
                tc, cnt = seg[j], list(seg[j + 1:j + 17])
                tables[(tc >> 4, tc & 15)] = (cnt, list(seg[j + 17:j + 17 + sum(cnt)]))
                j += 17 + sum(cnt)
        elif m == 0xC0 and len(seg) >= 9:
            hv = seg[7]
            ny = min(4, max(1, (hv >> 4) * (hv & 15)))
        elif m == 0xDD and len(seg) >= 2:
            interval = min(3, struct.unpack(">H", seg[:2])[0])
        elif m == 0xDA:
            return tables, ny, interval, b[i + 2 + n:]
        i += 2 + n
    return None


n = 0
pics = sorted((root / "tests" / "fixtures").glob("*.jpg")) + sorted((root / "samples").glob("*.jpg"))
for p in pics:
    got = parse(p.read_bytes())
    if not got:
        continue
    tables, ny, interval, data = got
    head = bytearray([(ny - 1) | interval << 2 | 0x10 | (n % 8) << 5, n % 256])
    for key, cap in (((0, 0), 16), ((1, 0), 162), ((0, 1), 16), ((1, 1), 162)):
        cnt, val = tables.get(key, ([0] * 16, []))
        head += bytes(cnt)
        head += bytes((val + [0] * 16)[:16]) if cap == 16 else bytes(val[:162])
    (out / p.name).write_bytes(bytes(head) + data[:30000])
    n += 1
print(f"{n} seeds in {out}")
