#!/usr/bin/env python3
"""Writes a game-shaped set of web files for the side-by-side server benchmark.

    OUT/index.html          2048 B, links every asset below and reports its load time in the title
    OUT/js/*.js, css/*.css  16 text files of 1-20 KB (they compress well)
    OUT/img/*.png           30 decodable PNG images of 5-200 KB; img/sprite_100k.png is 102400 B
    OUT/audio/*.ogg         3 blobs of 1, 2 and 3 MB; audio/music_3m.ogg is 3145728 B
    OUT/data/big_50m.bin    52428800 B

The bytes follow from a fixed seed, so every run serves the same files.
Usage: make_fixture.py OUT
"""
import os
import random
import struct
import sys
import zlib


def png(rng, size):
    """An RGB PNG of random pixels padded with a private chunk to exactly `size` bytes."""
    def chunk(kind, data):
        crc = zlib.crc32(kind + data) & 0xFFFFFFFF
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)
    side = max(2, int(((size - 300) / 3) ** 0.5))
    while True:
        rows = b"".join(b"\0" + rng.randbytes(side * 3) for _ in range(side))
        head = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 0)))
        pad = size - len(head) - 12 - 12
        if pad >= 0:
            return head + chunk(b"quIl", rng.randbytes(pad)) + chunk(b"IEND", b"")
        side -= 1


def text(rng, size, line):
    out = []
    total = 0
    n = 0
    while total < size:
        piece = line(rng, n) + "\n"
        out.append(piece)
        total += len(piece)
        n += 1
    body = "".join(out)[:size - 1]
    return body + "\n"


def js_line(rng, n):
    return (f"function step{n}(state, dt) {{ var v = state.v{rng.randint(0, 99)} * dt + "
            f"{rng.randint(0, 9999)}; if (v > {rng.randint(0, 999)}) state.x = v; return v; }}")


def css_line(rng, n):
    return (f".sprite-{n} {{ left: {rng.randint(0, 999)}px; top: {rng.randint(0, 999)}px; "
            f"color: #{rng.randint(0, 0xFFFFFF):06x}; }}")


def main():
    out = sys.argv[1]
    rng = random.Random(5150)
    for folder in ("js", "css", "img", "audio", "data"):
        os.makedirs(os.path.join(out, folder), exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)

    scripts = [f"js/part{n:02d}.js" for n in range(10)]
    styles = [f"css/look{n}.css" for n in range(6)]
    images = [f"img/tile{n:02d}.png" for n in range(29)] + ["img/sprite_100k.png"]
    for name in scripts:
        write(name, text(rng, rng.randint(1024, 20 * 1024), js_line))
    for name in styles:
        write(name, text(rng, rng.randint(1024, 20 * 1024), css_line))
    for name in images[:-1]:
        write(name, png(rng, rng.randint(5 * 1024, 200 * 1024)))
    write("img/sprite_100k.png", png(rng, 100 * 1024))
    for name, mib in (("audio/sfx_1m.ogg", 1), ("audio/ambience_2m.ogg", 2), ("audio/music_3m.ogg", 3)):
        write(name, b"OggS" + rng.randbytes(mib * 1024 * 1024 - 4))
    with open(os.path.join(out, "data/big_50m.bin"), "wb") as f:
        for _ in range(50):
            f.write(rng.randbytes(1024 * 1024))

    page = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>loading</title>\n"
            + "".join(f"<link rel=\"stylesheet\" href=\"{s}\">\n" for s in styles)
            + "</head><body>\n"
            + "".join(f"<img src=\"{i}\" alt=\"\">\n" for i in images)
            + "".join(f"<script src=\"{s}\"></script>\n" for s in scripts)
            + "<script>addEventListener('load', function () { var ok = 0;"
              " for (var i of document.images) if (i.naturalWidth > 0) ok++;"
              " document.title = 'images=' + ok + '/' + document.images.length +"
              " ' t=' + Math.round(performance.now()) + 'ms'; });</script>\n")
    tail = "</body></html>\n"
    filler = 2048 - len(page) - len(tail) - len("<!---->\n")
    write("index.html", page + "<!--" + "-" * filler + "-->\n" + tail)


if __name__ == "__main__":
    main()
