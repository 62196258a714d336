#!/usr/bin/env python3
"""bench.py MOXI [PICTURE] [ROUNDS] - whole-process time of one decode with each display
driver, in the same run: rounds of one run per driver, interleaved, medians printed.

The window runs under an Xvfb of its own; the terminal drivers run on a pseudo-terminal of
200 x 60 cells (1600 x 1200 pixels) whose reader takes everything as a terminal would. Each
run finds one key on its standard input, so the key wait ends at once (the window would
wait for a key of its own at the end of input). Without PICTURE a
4096 x 3072 JPEG is made with ImageMagick and cjpeg.
"""
import fcntl, os, pty, select, statistics, struct, subprocess, sys, tempfile, termios, time

moxi = os.path.abspath(sys.argv[1])
tmp = tempfile.mkdtemp(prefix="moxi-bench-")
pic = sys.argv[2] if len(sys.argv) > 2 else None
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 11
if not pic:
    pic = os.path.join(tmp, "big.jpg")
    subprocess.run(f"convert -size 4096x3072 -seed 7 plasma:fractal ppm:- | cjpeg -quality 90 > {pic}",
                   shell=True, check=True)

r, w = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                        pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(w)
display = ":" + os.read(r, 32).decode().strip()
os.close(r)


def plain(gainit):
    env = dict(os.environ, GAINIT=gainit, DISPLAY=display)
    t0 = time.perf_counter()
    subprocess.run([moxi, pic], env=env, input=b"x", stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0, 0


def in_pty(gainit):
    t0 = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 60, 200, 1600, 1200))
        os.environ["GAINIT"] = gainit
        devnull = os.open("/dev/null", os.O_RDONLY)
        os.dup2(devnull, 0)
        os.execv(moxi, [moxi, pic])
    got = 0
    tail = b""
    while True:
        rr, _, _ = select.select([fd], [], [], 10)
        if not rr:
            break
        try:
            d = os.read(fd, 1 << 20)
        except OSError:
            break
        if not d:
            break
        got += len(d)
        tail = (tail + d)[-8:]
        if b"\x1b[c" in tail:   # a terminal answers the device attributes query
            os.write(fd, b"\x1b[?62;22c")
            tail = b""
    os.waitpid(pid, 0)
    os.close(fd)
    return time.perf_counter() - t0, got


sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "moxi.jpg")


def small(fn):   # the same with the 480 x 320 sample: the driver's fixed cost
    def run(gainit):
        global pic
        keep, pic = pic, sample
        try:
            return fn(gainit)
        finally:
            pic = keep
    return run


cases = [("png (pty)", in_pty, "png:" + os.path.join(tmp, "x.png")),
         ("png", plain, "png:" + os.path.join(tmp, "y.png")),
         ("null", plain, "null"),
         ("window (Xvfb)", plain, "window"),
         ("term:blocks (pty)", in_pty, "term:blocks"),
         ("term:256 (pty)", in_pty, "term:256"),
         ("term:sixel (pty)", in_pty, "term:sixel"),
         ("term:kitty (pty)", in_pty, "term:kitty"),
         ("sample: null", small(plain), "null"),
         ("sample: window", small(plain), "window"),
         ("sample: term:blocks", small(in_pty), "term:blocks")]
times = {c[0]: [] for c in cases}
sent = {c[0]: 0 for c in cases}
try:
    for _ in range(2):   # warm-up
        for name, fn, g in cases:
            fn(g)
    for _ in range(rounds):
        for name, fn, g in cases:
            t, n = fn(g)
            times[name].append(t)
            sent[name] = n
finally:
    xvfb.terminate()
    xvfb.wait()

size = subprocess.run(["identify", "-format", "%wx%h", pic], capture_output=True, text=True).stdout
print(f"picture {size} (and the 480 x 320 sample for the fixed cost), {rounds} rounds,")
print("medians of whole-process wall time")
base = statistics.median(times["png"])
for name, _, _ in cases:
    m = statistics.median(times[name])
    extra = f"  {sent[name] / 1e6:.2f} MB to the terminal" if sent[name] else ""
    rel = "" if name.startswith("sample") else f"  ({(m / base - 1) * 100:+5.1f}% vs png)"
    print(f"{name:20s} {m * 1000:7.1f} ms{rel}{extra}")
