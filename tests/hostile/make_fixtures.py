#!/usr/bin/env python3
"""Makes the fixtures of the hostile-file test: small good pictures encoded by cjpeg
(libjpeg-turbo-progs) from images drawn by ImageMagick, PICT files wrapped around them, and
damaged files derived from them byte by byte or written by hand. Run from anywhere; writes
fixtures/good and fixtures/bad next to this script. Needs python3, cjpeg, wrjpgcom and
convert."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GOOD = os.path.join(HERE, "fixtures", "good")
BAD = os.path.join(HERE, "fixtures", "bad")


def run(cmd, data=None):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def image(w, h, kind="gradient"):
    """A PPM drawn by ImageMagick; deterministic."""
    if kind == "gradient":
        src = ["-size", f"{w}x{h}", "gradient:red-blue"]
    elif kind == "noise":
        src = ["-size", f"{w}x{h}", "xc:gray", "-seed", "7", "+noise", "Random"]
    else:
        src = ["-size", f"{w}x{h}", "pattern:checkerboard", "-fill", "green", "-tint", "60"]
    return run(["convert"] + src + ["-depth", "8", "ppm:-"])


def cjpeg(ppm, *opts):
    return run(["cjpeg"] + list(opts), ppm)


def comment(jpg, text):
    return run(["wrjpgcom", "-comment", text], jpg)


def segments(jpg):
    """(offset, code, length-field) of each marker segment up to and including SOS."""
    out, p = [], 2
    while p < len(jpg):
        assert jpg[p] == 0xFF
        code = jpg[p + 1]
        ln = jpg[p + 2] << 8 | jpg[p + 3]
        out.append((p, code, ln))
        if code == 0xDA:
            break
        p += 2 + ln
    return out


def seg(jpg, code, nth=0):
    return [s for s in segments(jpg) if s[1] == code][nth]


def scan_start(jpg):
    p, _, ln = seg(jpg, 0xDA)
    return p + 2 + ln


def pict(total_height, bands, header=False):
    """A PICT file laid out as the scan expects: the frame bottom at 518, the image
    description's length field ending in 'V' at 641 followed by 'jpeg' and a zero, the
    vendor 'appl' and a zero at 658; the JPEG bands follow the header."""
    b = bytearray(768)
    b[512:514] = (0).to_bytes(2, "big")
    b[518:520] = total_height.to_bytes(2, "big")
    b[638:646] = bytes([0, 0, 0, 0x56]) + b"jpeg"
    b[646] = 0
    b[658:663] = b"appl\0"
    out = bytes(b) + b"".join(bands)
    return (bytes(128) + out) if header else out


def write(d, name, data):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def patch(data, off, new):
    return data[:off] + bytes(new) + data[off + len(new):]


def seg_bytes(code, payload):
    return bytes([0xFF, code]) + (len(payload) + 2).to_bytes(2, "big") + payload


# A hand-made greyscale 8 x 8 stream: DQT of ones, and Huffman tables of few codes, so that
# the entropy-coded bits can be written out by hand.
JFIF = seg_bytes(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")
DQT1 = seg_bytes(0xDB, bytes([0]) + bytes([1] * 64))
SOF_G8 = seg_bytes(0xC0, bytes([8, 0, 8, 0, 8, 1, 1, 0x11, 0]))
SOS_G = seg_bytes(0xDA, bytes([1, 1, 0x00, 0, 0x3F, 0]))
# DC: one code '0' of length 1 (size 0). AC: '00' = run 15 size 1, '01' = EOB.
DHT_SMALL = seg_bytes(0xC4, bytes([0x00, 1] + [0] * 15 + [0]) +
                      bytes([0x10, 0, 2] + [0] * 14 + [0xF1, 0x00]))


def hand(bits, tables=DHT_SMALL, sof=SOF_G8, extra=b""):
    """SOI, JFIF, tables, frame, scan, then bits (a '0'/'1' string padded with ones),
    then EOI."""
    bits += "1" * (-len(bits) % 8)
    data = bytearray()
    for k in range(0, len(bits), 8):
        data.append(int(bits[k:k + 8], 2))
        if data[-1] == 0xFF:
            data.append(0)   # a data byte FF is followed by a stuffed zero
    return (b"\xFF\xD8" + JFIF + DQT1 + extra + tables + sof + SOS_G + bytes(data) +
            b"\xFF\xD9")


def extra_sizes(base, band):
    """Sizes over each limit, told by the frame header alone (nothing after it is read)."""
    def sized(jpg, w, h):
        p = seg(jpg, 0xC0)[0]
        return patch(jpg, p + 5, h.to_bytes(2, "big") + w.to_bytes(2, "big"))
    write(BAD, "size-3024x4032.jpg", sized(base, 3024, 4032))
    write(BAD, "size-5000x4000.jpg", sized(base, 5000, 4000))
    write(BAD, "pict-total-4000.pic", pict(4000, [band]))
    write(BAD, "pict-band-5000-wide.pic", pict(100, [sized(band, 5000, 16)]))


def main():
    os.makedirs(GOOD, exist_ok=True)
    os.makedirs(BAD, exist_ok=True)

    grey = cjpeg(image(16, 16), "-grayscale")
    s11 = cjpeg(image(24, 16, "check"), "-sample", "1x1", "-restart", "1B")
    s21 = cjpeg(image(33, 17), "-sample", "2x1")
    s22 = comment(cjpeg(image(40, 24, "check"), "-sample", "2x2", "-optimize"), "moxi")
    s41 = cjpeg(image(40, 8), "-sample", "4x1,1x1,1x1")
    noise = cjpeg(image(48, 48, "noise"), "-sample", "2x2", "-quality", "95")
    band = cjpeg(image(32, 16, "check"), "-sample", "2x2")
    for name, data in [("grey-16x16.jpg", grey), ("s11-24x16-rst1.jpg", s11),
                       ("s21-33x17.jpg", s21), ("s22-40x24-com.jpg", s22),
                       ("s41-40x8.jpg", s41), ("noise-s22-48x48.jpg", noise),
                       ("pict-1band.pic", pict(16, [band])),
                       ("pict-2bands.pic", pict(32, [band, band])),
                       ("pict-header-2bands.pic", pict(32, [band, band], header=True)),
                       # The other endings PICT files go by.
                       ("pict-2bands.pict", pict(32, [band, band]))]:
        write(GOOD, name, data)
    assert b"\xFF\x00" in noise[scan_start(noise):], "noise picture has no FF 00 pair"

    # The base of the damaged files: 2x2, 32 x 32, a restart marker after every MCU, a
    # comment, and an APP1 segment, so that every kind of segment is there.
    base = comment(cjpeg(image(32, 32, "check"), "-sample", "2x2", "-restart", "1B"), "moxi")
    p_dqt = seg(base, 0xDB)[0]
    base = base[:p_dqt] + seg_bytes(0xE1, b"Exif\0\0padding") + base[p_dqt:]
    write(GOOD, "base-s22-32x32-rst1.jpg", base)

    # Truncation inside each kind of segment: cut four bytes into it (past its length).
    for code, kind in [(0xE0, "app0"), (0xE1, "app1"), (0xFE, "com"), (0xDB, "dqt"),
                       (0xC0, "sof0"), (0xC4, "dht"), (0xDD, "dri"), (0xDA, "sos")]:
        p = seg(base, code)[0]
        write(BAD, f"trunc-{kind}.jpg", base[:p + 5])
    write(BAD, "trunc-soi.jpg", base[:2])
    write(BAD, "empty.jpg", b"")
    s = scan_start(base)
    write(BAD, "trunc-data.jpg", base[:s + 3])
    # The whole scan but no EOI: every bit is there, the picture is complete.
    write(GOOD, "no-eoi.jpg", base[:-2])

    # Table numbers out of range.
    p = seg(base, 0xDB)[0]
    write(BAD, "dqt-table-4.jpg", patch(base, p + 4, [4]))
    write(BAD, "dqt-precision-16bit.jpg", patch(base, p + 4, [0x10]))
    p = seg(base, 0xC0)[0]
    write(BAD, "sof0-qtable-4.jpg", patch(base, p + 2 + 2 + 6 + 3 + 2, [4]))
    p = seg(base, 0xC4)[0]
    write(BAD, "dht-class-2.jpg", patch(base, p + 4, [0x20]))
    # A table 2 of DHT is read and dropped: the picture still shows.
    write(GOOD, "dht-table-2-dropped.jpg",
          base[:p] + seg_bytes(0xC4, bytes([0x12, 1] + [0] * 15 + [0x00])) + base[p:])

    # Huffman counts over the capacity of the value store, and a DC size of 17.
    write(BAD, "dht-dc-counts-17.jpg", hand("0", tables=seg_bytes(
        0xC4, bytes([0x00, 0, 17] + [0] * 14) + bytes(range(17)))))
    write(BAD, "dht-ac-counts-163.jpg", hand("0", tables=seg_bytes(
        0xC4, bytes([0x10] + [0] * 8 + [163] + [0] * 7) + bytes(163))))
    write(BAD, "dht-dc-value-17.jpg", hand("0", tables=seg_bytes(
        0xC4, bytes([0x00, 1] + [0] * 15 + [17]))))

    # Segment lengths 0 and 1.
    p = seg(base, 0xDB)[0]
    write(BAD, "dqt-length-0.jpg", patch(base, p + 2, [0, 0]))
    p = seg(base, 0xC4)[0]
    write(BAD, "dht-length-1.jpg", patch(base, p + 2, [0, 1]))
    p = seg(base, 0xE1)[0]
    write(BAD, "app1-length-0.jpg", patch(base, p + 2, [0, 0]))

    # Lengths shorter than the tables they carry.
    p = seg(base, 0xDB)[0]
    write(BAD, "dqt-short-segment.jpg", patch(base, p + 2, (2 + 1 + 63).to_bytes(2, "big")))
    p = seg(base, 0xC4)[0]
    write(BAD, "dht-short-segment.jpg", patch(base, p + 2, (2 + 1 + 16).to_bytes(2, "big")))

    # Entropy-coded data written by hand (tables of DHT_SMALL).
    # DC '0'; four runs of 15 with one bit: positions 16, 32, 48 and then 64, past the end.
    write(GOOD, "ac-run-past-63.jpg", hand("0" + "001" * 4))
    # DC window '1...' is no code (size 0); AC '01' is EOB.
    write(GOOD, "dc-window-no-code.jpg", hand("1" + "01"))
    # DC '0'; AC window '1...' is no code: the block ends.
    write(GOOD, "ac-window-no-code.jpg", hand("0" + "1"))
    # A marker inside the entropy-coded data.
    g = hand("0" + "01")
    e = len(g) - 2
    write(BAD, "marker-in-data.jpg", g[:e - 1] + b"\xFF\xC4" + g[e - 1:])

    # Restart markers: the first one removed, or replaced by EOI.
    r = base.index(b"\xFF\xD0", s)
    write(BAD, "rst-missing.jpg", base[:r] + base[r + 2:])
    write(GOOD, "rst-replaced-by-eoi.jpg", patch(base, r, b"\xFF\xD9"))

    # Width 0: nothing to decode, nothing drawn.
    p = seg(base, 0xC0)[0]
    write(GOOD, "sof0-width-0.jpg", patch(base, p + 7, [0, 0]))

    # PICT files: a band taller than the total; a band taller than any picture; a later
    # band truncated, and one with a bad segment.
    write(GOOD, "pict-band-taller-than-total.pic", pict(8, [band]))
    p = seg(band, 0xC0)[0]
    write(BAD, "pict-band-4000.pic", pict(100, [patch(band, p + 5, (4000).to_bytes(2, "big"))]))
    write(BAD, "pict-band2-trunc.pic", pict(32, [band, band[:len(band) // 2]]))
    write(BAD, "pict-band2-trunc.pct", pict(32, [band, band[:len(band) // 2]]))
    q = seg(band, 0xDB)[0]
    write(BAD, "pict-band2-dqt-4.pic", pict(32, [band, patch(band, q + 4, [4])]))
    # An ordinary JPEG file of fewer than 658 bytes is no PICT; a PICT name without JPEG
    # data uses the PICT messages.
    write(BAD, "pict-no-jpeg.pic", pict(32, [b"no picture here"]))

    # Pictures of kinds the decoder refuses, each for its own stated reason: other frame
    # types (real encoders where they write them, else the frame marker of the base
    # changed), other component layouts, other samplings, table selectors, sizes.
    small = image(16, 16, "check")
    write(BAD, "progressive-sof2.jpg", cjpeg(small, "-progressive"))
    write(BAD, "arithmetic-sof9.jpg", cjpeg(small, "-arithmetic"))
    p = seg(base, 0xC0)[0]
    write(BAD, "extended-sof1.jpg", patch(base, p + 1, [0xC1]))
    write(BAD, "lossless-sof3.jpg", patch(base, p + 1, [0xC3]))
    write(BAD, "precision-12.jpg", patch(base, p + 4, [12]))
    write(BAD, "cmyk.jpg", run(["convert", "ppm:-", "-colorspace", "CMYK", "jpg:-"], small))
    write(BAD, "rgb-ids.jpg", cjpeg(small, "-rgb"))
    write(BAD, "sample-1x2.jpg", cjpeg(small, "-sample", "1x2"))
    write(BAD, "chroma-2x1.jpg", cjpeg(small, "-sample", "2x2,2x1,1x1"))
    p = seg(base, 0xDA)[0]
    write(BAD, "sos-selector-22.jpg", patch(base, p + 2 + 2 + 1 + 2 + 1, [0x22]))
    write(BAD, "size-5000x8.jpg", cjpeg(image(5000, 8), "-sample", "1x1"))
    write(BAD, "size-1300x8.jpg", cjpeg(image(1300, 8), "-sample", "1x1"))
    extra_sizes(base, band)
    # Other picture formats under a JPEG name.
    for fmt in ("png", "gif", "ppm"):
        write(BAD, f"not-jpeg-{fmt}.jpg", run(["convert", "ppm:-", f"{fmt}:-"], image(4, 4)))
    print("fixtures written")


if __name__ == "__main__":
    sys.exit(main())
