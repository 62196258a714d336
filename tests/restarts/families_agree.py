#!/usr/bin/env python3
"""Every kernel family shows a picture with restart markers exactly as the plain decoder.

Pictures with restart intervals of every kind (every sampling and greyscale, intervals of
1 to 50 MCUs and of whole rows, straddling strips or not, qualities 50 to 100, optimized
tables, widths that are no MCU multiple, tall pictures whose data crosses many input
buffer fills) and copies damaged around their restart markers are made here with
ImageMagick and cjpeg, then shown in every display mode (the damaged copies in all but
the automatic one, which is one of the others) three times: with the family the
processor picks, with MOXI_SIMD=plain (the reference) and with MOXI_SIMD=sse2. A family
the processor lacks is no family MOXI_SIMD can ask for, and that run takes the default:
it compares equal and costs only time. The screens (the PNG driver's pixels), the console
bytes, the standard error bytes and the exit statuses must agree.

    families_agree.py MOXI_BINARY

The pictures and the runs' outputs go to a moxi-test-restarts-* folder under $TMPDIR,
removed when every run agrees and kept, with its name printed, when one does not.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

FILL = 32766   # the bytes the viewer reads into its input buffer at a time
MODES = ("/1", "/2", "/3", "/4", "/5")
# The automatic mode (/3) resolves to one of the others: the damaged copies are shown in
# those alone.
DAMAGED_MODES = ("/1", "/2", "/4", "/5")
REFERENCE = "plain"
OTHERS = (None, "sse2")   # None: MOXI_SIMD unset, the family the processor picks
MCU = {"2x2": (16, 16), "2x1": (16, 8), "1x1": (8, 8), "4x1": (32, 8), "grey": (8, 8)}


def fail(why):
    print("restarts: " + why)
    sys.exit(1)


# ---------------------------------------------------------------- the pictures

class Source:
    """Plasma with noise at each size asked for, as PPM, made once."""

    def __init__(self):
        self.made = {}

    def ppm(self, w, h):
        if (w, h) not in self.made:
            cmd = ["convert", "-seed", str(w * 7 + h), "-size", f"{w}x{h}", "plasma:fractal",
                   "-attenuate", "0.4", "+noise", "Gaussian", "ppm:-"]
            p = subprocess.run(cmd, capture_output=True)
            if p.returncode != 0 or not p.stdout:
                fail(f"convert made no {w}x{h} picture: {p.stderr.decode(errors='replace')}")
            self.made[w, h] = p.stdout
        return self.made[w, h]


def cjpeg(src, sampling, w, h, quality, restart, extra=()):
    opts = ["-grayscale"] if sampling == "grey" else ["-sample", sampling]
    opts += ["-quality", str(quality)] + list(extra)
    if restart:
        opts += ["-restart", restart]
    return subprocess.run(["cjpeg"] + opts, input=src.ppm(w, h), check=True,
                          capture_output=True).stdout


class Stream:
    """Where a baseline JPEG stream's parts lie: the DRI value's two bytes, the start of the
    entropy-coded data, the offset of each restart marker's 0xFF in it, and the EOI."""

    def __init__(self, data):
        self.data = data
        self.dri = None
        i = 2
        while True:
            while data[i + 1] == 0xFF:
                i += 1
            code = data[i + 1]
            length = data[i + 2] << 8 | data[i + 3]
            if code == 0xDD:
                self.dri = i + 4
            if code == 0xDA:
                self.scan = i + 2 + length
                break
            i += 2 + length
        self.rst = []
        i = self.scan
        while True:
            i = data.index(0xFF, i)
            code = data[i + 1]
            if 0xD0 <= code <= 0xD7:
                self.rst.append(i)
            elif code == 0xD9:
                self.eoi = i
                break
            elif code != 0x00:
                raise ValueError(f"marker FF{code:02X} in the entropy-coded data")
            i += 2

    def interval(self, k):
        """The data before marker k: the bytes from the end of marker k-1 (or the start of
        the data) up to marker k (or the EOI)."""
        start = self.rst[k - 1] + 2 if k > 0 else self.scan
        end = self.rst[k] if k < len(self.rst) else self.eoi
        return start, end

    def interval_value(self):
        return self.data[self.dri] << 8 | self.data[self.dri + 1]


def splice(data, at, cut, put=b""):
    return data[:at] + put + data[at + cut:]


# Damage around restart marker k, each a function of the stream and k: the marker's 0xFF
# is at r = s.rst[k], the interval it ends runs from a to r.
def _marker(f):
    return lambda s, k: f(s.data, s.rst[k], s.interval(k)[0])


def _flip(data, spots, bit):
    out = bytearray(data)
    for p in spots:
        out[p] ^= bit
    return bytes(out)


def _overwrite(data, a, r, byte, n=24):
    at = max(a, (a + r) // 2 - n // 2)
    return splice(data, at, min(n, r - at), bytes([byte]) * min(n, r - at))


MARKER_DAMAGE = {
    # the marker gone: the intervals on both sides run together
    "removed": _marker(lambda d, r, a: splice(d, r, 2)),
    "two-removed": lambda s, k: splice(splice(s.data, s.rst[k + 1], 2), s.rst[k], 2)
    if k + 1 < len(s.rst) else None,
    # another marker where the restart marker is due
    "eoi": _marker(lambda d, r, a: splice(d, r + 1, 1, b"\xd9")),
    "sos": _marker(lambda d, r, a: splice(d, r + 1, 1, b"\xda")),
    "dht": _marker(lambda d, r, a: splice(d, r + 1, 1, b"\xc4")),
    "app1": _marker(lambda d, r, a: splice(d, r + 1, 1, b"\xe1")),
    "tem": _marker(lambda d, r, a: splice(d, r + 1, 1, b"\x01")),
    "stuffed": _marker(lambda d, r, a: splice(d, r + 1, 1, b"\x00")),
    "wrong-number": _marker(lambda d, r, a: splice(d, r + 1, 1,
                                                      bytes([0xD0 | (d[r + 1] + 1) & 7]))),
    # bytes left over before the marker, or one missing
    "junk1": _marker(lambda d, r, a: splice(d, r, 0, b"\x55")),
    "junk-ff00": _marker(lambda d, r, a: splice(d, r, 0, b"\xff\x00")),
    "junk3": _marker(lambda d, r, a: splice(d, r, 0, b"\x21\x43\x65")),
    "junk4": _marker(lambda d, r, a: splice(d, r, 0, b"\xa5\xff\x00\x5a")),
    "junk7": _marker(lambda d, r, a: splice(d, r, 0, b"\x12\xff\x00\x34\xff\x00\x56")),
    "short1": _marker(lambda d, r, a: splice(d, r - 1, 1)),
    "fill-ff": _marker(lambda d, r, a: splice(d, r, 0, b"\xff\xff\xff")),
    # an empty interval: the next marker straight after this one
    "empty": _marker(lambda d, r, a: splice(d, r + 2, 0,
                                               bytes([0xFF, 0xD0 | (d[r + 1] + 1) & 7]))),
    # the file ends inside the interval, before the marker, inside it, after it
    "cut-inside": _marker(lambda d, r, a: d[:(a + r) // 2]),
    "cut-before": _marker(lambda d, r, a: d[:r]),
    "cut-between": _marker(lambda d, r, a: d[:r + 1]),
    "cut-after": _marker(lambda d, r, a: d[:r + 2]),
    # damaged data in the interval before the marker, in the one after, over the marker
    "flip": _marker(lambda d, r, a: _flip(d, [(a + r) // 2], 0x10)),
    "flips": _marker(lambda d, r, a: _flip(d, [a, (3 * a + r) // 4, r - 1], 0x81)),
    "flip-after": lambda s, k: _flip(s.data, [sum(s.interval(k + 1)) // 2], 0x04),
    "zeros": _marker(lambda d, r, a: _overwrite(d, a, r, 0x00)),
    "ffs": _marker(lambda d, r, a: _overwrite(d, a, r, 0xFF)),
    "zeros-over": _marker(lambda d, r, a: splice(d, max(a, r - 6), min(6, r - a) + 8,
                                                    bytes(min(6, r - a) + 8))),
}

# Damage to the picture's last interval, after its last restart marker.
def _last(f):
    return lambda s: f(s.data, *s.interval(len(s.rst)))


LAST_DAMAGE = {
    "last-flip": _last(lambda d, a, e: _flip(d, [(a + e) // 2], 0x20)),
    "last-cut": _last(lambda d, a, e: d[:(a + e) // 2]),
    "last-junk": _last(lambda d, a, e: splice(d, e, 0, b"\x55\xff\x00\xaa")),
    "last-short": _last(lambda d, a, e: splice(d, e - 1, 1)),
    "no-eoi": _last(lambda d, a, e: d[:e]),
}


def _interval(f):
    return lambda s: splice(s.data, s.dri, 2, f(s.interval_value()).to_bytes(2, "big"))


# The restart interval the DRI segment gives, no longer the data's; or no DRI at all.
DRI_DAMAGE = {
    "dri-plus1": _interval(lambda v: v + 1),
    "dri-minus1": _interval(lambda v: v - 1),
    "dri-double": _interval(lambda v: 2 * v),
    "dri-half": _interval(lambda v: max(1, v // 2)),
    "dri-zero": _interval(lambda v: 0),
    "dri-max": _interval(lambda v: 0xFFFF),
    "dri-removed": lambda s: splice(s.data, s.dri - 4, 6),
}


# The damage shown at the boundary of an input buffer fill, and how far it moves the
# marker (or the place where it was).
EDGE_DAMAGE = {None: 0, "removed": 0, "junk1": 1, "junk-ff00": 2, "junk3": 3, "junk4": 4,
               "junk7": 7, "fill-ff": 3,
               "short1": -1, "eoi": 0, "stuffed": 0, "empty": 2, "cut-between": 0,
               "cut-before": 0}


def with_comment(data, payload):
    """The stream with a comment segment of payload bytes after its SOI: everything after
    it moves by payload + 4 bytes."""
    return data[:2] + b"\xff\xfe" + (payload + 2).to_bytes(2, "big") + b"#" * payload + data[2:]


def pict(total_height, bands):
    """A PICT file carrying its picture as JPEG streams (bands) one after the other."""
    head = bytearray(700)
    head[518:520] = total_height.to_bytes(2, "big")
    head[641:647] = b"vjpeg\0"
    head[658:663] = b"appl\0"
    return bytes(head) + b"".join(bands)


def expected_markers(s, sampling, w, h):
    mw, mh = MCU[sampling]
    mcus = -(-w // mw) * -(-h // mh)
    return -(-mcus // s.interval_value()) - 1


def make_pictures(folder):
    """Writes every picture of the table into folder; returns the names of the intact
    ones and of all."""
    src = Source()
    # Each row is made in every sampling: (restart interval, quality, width, height, options).
    intact_rows = [
        ("1B", 75, 333, 250, ()),        # every MCU its own interval
        ("2B", 50, 640, 480, ()),
        ("3B", 95, 333, 250, ()),        # 21 or 42 MCUs a row: intervals straddle strips
        ("4B", 100, 200, 150, ()),       # noise at quality 100: many stuffed FF 00 bytes
        ("5B", 75, 517, 389, ("-optimize",)),
        ("7B", 75, 640, 480, ()),
        ("13B", 90, 700, 500, ()),
        ("20B", 85, 640, 480, ()),       # two intervals a strip at 16 pixels an MCU
        ("50B", 75, 333, 250, ()),       # intervals longer than a strip
        ("6B", 100, 64, 64, ()),
        ("1", 75, 101, 67, ()),          # whole rows: one interval a strip
        ("2", 95, 250, 190, ("-optimize",)),
    ]
    pictures = {}
    samplings = list(MCU)
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for w, h in {(r[2], r[3]) for r in intact_rows} | {(700, 2400), (320, 1800), (640, 240),
                                                          (640, 200), (517, 160)}:
            jobs[w, h] = pool.submit(src.ppm, w, h)
        for f in jobs.values():
            f.result()
        made = {}
        for sampling in samplings:
            for rst, q, w, h, extra in intact_rows:
                name = f"{sampling}-rst{rst}-q{q}{'-opt' if extra else ''}-{w}x{h}"
                made[name] = (pool.submit(cjpeg, src, sampling, w, h, q, rst, extra),
                              sampling, w, h)
        # Tall pictures: the data fills the input buffer many times, so intervals cross
        # fills at many offsets.
        made["2x2-rst3B-q95-tall-700x2400"] = (
            pool.submit(cjpeg, src, "2x2", 700, 2400, 95, "3B"), "2x2", 700, 2400)
        made["1x1-rst5B-q100-tall-320x1800"] = (
            pool.submit(cjpeg, src, "1x1", 320, 1800, 100, "5B"), "1x1", 320, 1800)
        made["2x2-norst-q75-333x250"] = (
            pool.submit(cjpeg, src, "2x2", 333, 250, 75, None), "2x2", 333, 250)
        bands = {
            "b22-1": pool.submit(cjpeg, src, "2x2", 640, 240, 80, "3B"),
            "b22-2": pool.submit(cjpeg, src, "2x2", 640, 240, 95, "5B"),
            "b22-3": pool.submit(cjpeg, src, "2x2", 640, 200, 60, "1"),
            "b11": pool.submit(cjpeg, src, "1x1", 517, 160, 75, "7B"),
            "b41": pool.submit(cjpeg, src, "4x1", 517, 160, 90, "2B"),
            "bgrey": pool.submit(cjpeg, src, "grey", 517, 160, 75, "4B"),
        }
        streams = {}
        for name, (f, sampling, w, h) in made.items():
            s = Stream(f.result())
            if name.find("norst") < 0:
                want = expected_markers(s, sampling, w, h)
                if len(s.rst) != want or want < 1:
                    fail(f"{name}: {len(s.rst)} restart markers found, {want} expected")
            streams[name] = s
            pictures[name + ".jpg"] = s.data
        bands = {k: Stream(f.result()) for k, f in bands.items()}
    intact = list(pictures)

    # Damaged copies: every kind of damage around the first marker, two neighbouring ones
    # in the middle (the first and the second of a pair of intervals) and the last.
    for base in ("2x2-rst3B-q95-333x250", "1x1-rst4B-q100-200x150", "4x1-rst5B-q75-opt-517x389",
                 "grey-rst7B-q75-640x480", "2x1-rst1B-q75-333x250"):
        s = streams[base]
        n = len(s.rst)
        for kind, damage in MARKER_DAMAGE.items():
            for where, k in (("first", 0), ("mid", n // 2), ("mid1", n // 2 + 1), ("last", n - 1)):
                out = damage(s, k)
                if out is not None:
                    pictures[f"bad-{base}-{kind}-{where}.jpg"] = out
        for kind, damage in {**LAST_DAMAGE, **DRI_DAMAGE}.items():
            pictures[f"bad-{base}-{kind}.jpg"] = damage(s)
    # A DRI on data that has no restart markers: every interval ends without one.
    s = streams["2x2-norst-q75-333x250"]
    sos = s.scan - (s.data[s.scan - 2] << 8 | s.data[s.scan - 1])
    for v in (1, 5, 21):
        pictures[f"bad-2x2-norst-dri{v}.jpg"] = splice(s.data, sos - 2, 0,
                                                       b"\xff\xdd\x00\x04" + bytes([0, v]))

    # A restart marker moved onto the boundary of an input buffer fill, by a comment in
    # front: its 0xFF the fill's last byte but two, one or none, or the next fill's first or
    # second. The damaged copies are moved after the damage, so that the marker where it
    # now lies (after the bytes put before it) is what straddles the boundary.
    tall = streams["2x2-rst3B-q95-tall-700x2400"]
    for fill in (1, 2):
        for d in ((-3, -2, -1, 0, 1) if fill == 1 else (-1, 0)):
            at = fill * FILL + d
            k = max(i for i, r in enumerate(tall.rst) if r + 16 <= at)
            r = tall.rst[k]
            for kind, moved_by in EDGE_DAMAGE.items():
                data = MARKER_DAMAGE[kind](tall, k) if kind else tall.data
                data = with_comment(data, at - (r + moved_by) - 4)
                if not kind:
                    assert Stream(data).rst[k] == at
                    intact.append(f"edge-fill{fill}{d:+d}.jpg")
                pictures[f"edge-fill{fill}{d:+d}{'-' + kind if kind else ''}.jpg"] = data

    # PICT files: each band starts where the one before stopped reading, so they check
    # where the decoder leaves the input after restart intervals, whole or damaged.
    b1, b2, b3 = bands["b22-1"], bands["b22-2"], bands["b22-3"]
    pictures["pict-2x2.pic"] = pict(680, [b1.data, b2.data, b3.data])
    pictures["pict-mixed.pic"] = pict(480, [bands[k].data for k in ("b11", "b41", "bgrey")])
    intact += ["pict-2x2.pic", "pict-mixed.pic"]
    n = len(b2.rst)
    for kind, damage in [("eoi", MARKER_DAMAGE["eoi"]), ("sos", MARKER_DAMAGE["sos"]),
                         ("fill-ff", MARKER_DAMAGE["fill-ff"]), ("empty", MARKER_DAMAGE["empty"]),
                         ("wrong-number", MARKER_DAMAGE["wrong-number"]),
                         ("removed", MARKER_DAMAGE["removed"]), ("junk1", MARKER_DAMAGE["junk1"]),
                         ("stuffed", MARKER_DAMAGE["stuffed"])]:
        for where, k in (("mid", n // 2), ("last", n - 1)):
            pictures[f"pict-band2-{kind}-{where}.pic"] = pict(680, [b1.data, damage(b2, k), b3.data])
    for kind in ("last-flip", "last-junk", "no-eoi", "last-short"):
        pictures[f"pict-band2-{kind}.pic"] = pict(680, [b1.data, LAST_DAMAGE[kind](b2), b3.data])
    for kind in ("dri-plus1", "dri-minus1", "dri-removed"):
        pictures[f"pict-band2-{kind}.pic"] = pict(680, [b1.data, DRI_DAMAGE[kind](b2), b3.data])
    pictures["pict-band3-cut-after.pic"] = pict(680, [b1.data, b2.data,
                                                      MARKER_DAMAGE["cut-after"](b3, len(b3.rst) - 1)])

    for name, data in pictures.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return intact, list(pictures)


# ---------------------------------------------------------------- the runs

def run(binary, folder, name, mode, family, png):
    """One run as a user without a terminal has it: the picture named relative to its
    folder (an argument that starts with '/' is an option), the C locale (the console
    text in its Shift-JIS bytes), no controlling terminal and so no key to wait for."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("MOXI_SIMD", "DISPLAY", "WAYLAND_DISPLAY")}
    env.update(LC_ALL="C", GAINIT="png:" + png, MOXI_MESSAGE_BOX="0")
    if family:
        env["MOXI_SIMD"] = family
    try:
        p = subprocess.run(["setsid", "-w", binary, name, mode], cwd=folder, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        out = {"status": p.returncode, "stdout": p.stdout, "stderr": p.stderr}
    except subprocess.TimeoutExpired as e:
        out = {"status": "timeout", "stdout": e.stdout or b"", "stderr": e.stderr or b""}
    try:
        with open(png, "rb") as f:
            out["screen"] = f.read()
    except FileNotFoundError:
        out["screen"] = None
    return out


def pixels(png):
    """The PNG's size and pixels, as a PPM file."""
    return subprocess.run(["convert", png, "ppm:-"], check=True, capture_output=True).stdout


def compare(binary, folder, outdir, index, name, mode):
    """The picture in one mode with each family. Returns the differences, one line each,
    and the reference run's status."""
    pngs = {}
    got = {}
    for family in (REFERENCE,) + OTHERS:
        pngs[family] = os.path.join(outdir, f"{index}-{family or 'default'}.png")
        got[family] = run(binary, folder, name, mode, family, pngs[family])
    ref = got[REFERENCE]
    diffs = []
    for family in OTHERS:
        o = got[family]
        label = f"MOXI_SIMD={family}" if family else "the default family"
        if o["status"] == "timeout":
            diffs.append(f"DIFFERENT: {name} {mode}: {label} did not end in 120 s")
        for what in ("status", "stdout", "stderr"):
            if o[what] != ref[what]:
                diffs.append(f"DIFFERENT: {name} {mode}: {what} of {label} is not plain's")
        a, b = ref["screen"], o["screen"]
        # The same bytes are the same pixels; other bytes are compared as pixels, so that
        # only a screen that differs counts.
        if a != b and (a is None or b is None or pixels(pngs[REFERENCE]) != pixels(pngs[family])):
            diffs.append(f"DIFFERENT: {name} {mode}: the screen of {label} is not plain's")
    if ref["status"] == "timeout":
        diffs.append(f"DIFFERENT: {name} {mode}: the plain run did not end in 120 s")
    if not diffs:
        for p in pngs.values():
            if os.path.exists(p):
                os.remove(p)
    return diffs, ref["status"]


def main():
    if len(sys.argv) != 2:
        fail("usage: families_agree.py MOXI_BINARY")
    binary = os.path.realpath(sys.argv[1])
    for tool in ("convert", "cjpeg", "setsid"):
        if not shutil.which(tool):
            fail(f"{tool} is missing (tools/packages-test.txt lists its package)")
    started = time.monotonic()
    tmp = tempfile.mkdtemp(prefix="moxi-test-restarts-")
    folder, outdir = os.path.join(tmp, "pics"), os.path.join(tmp, "out")
    os.mkdir(folder)
    os.mkdir(outdir)
    intact, names = make_pictures(folder)
    made = time.monotonic()
    whole = set(intact)
    jobs = [(n, m) for n in names
            for m in (MODES if n in whole or n.startswith("pict") else DAMAGED_MODES)]
    workers = min(8, len(os.sched_getaffinity(0)))
    diffs, statuses = [], {}
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        results = list(pool.map(lambda j: compare(binary, folder, outdir, j[0], *j[1]),
                                enumerate(jobs)))
    for (name, mode), (d, status) in zip(jobs, results):
        diffs += d
        statuses.setdefault(status, 0)
        statuses[status] += 1
        # The intact pictures are shown whole: else the table makes no pictures worth
        # comparing.
        if name in whole and status != 0:
            diffs.append(f"{name} {mode}: the intact picture ends with status {status}")
    runs = len(jobs) * (1 + len(OTHERS))
    took = time.monotonic() - started
    if diffs:
        for line in diffs[:60]:
            print(line)
        if len(diffs) > 60:
            print(f"... and {len(diffs) - 60} more")
        differing = sorted({line.split(" ")[1] for line in diffs if line.startswith("DIFF")})
        if differing:
            print(f"pictures that differ ({len(differing)}): " + " ".join(differing))
        print(f"restarts: {len(diffs)} differences in {runs} runs; the pictures and the "
              f"differing runs' screens are kept in {tmp}")
        sys.exit(1)
    shutil.rmtree(tmp)
    ends = ", ".join(f"{c} with status {s}" for s, c in sorted(statuses.items(), key=str))
    print(f"restarts: {runs} runs agree: {len(names)} pictures ({len(intact)} intact) in "
          f"{len(MODES)} modes ({len(DAMAGED_MODES)} for the damaged copies) with 3 families; "
          f"the plain runs ended {ends}; {made - started:.1f} s to make the pictures, "
          f"{took:.1f} s in all")


if __name__ == "__main__":
    main()
