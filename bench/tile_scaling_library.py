"""The libraries tile_scaling.py runs the program on: camera-size photos (the 4096 x 4096
wallpapers of /usr/share/backgrounds/gnome as WebP and JPEG, and ImageMagick-made JPEGs), and
beside them the files made by hand against the tile decoders: JPEGs of one grey level with
huge sides or thousands of scans, PNGs with many large text chunks, a large file of random bytes."""

import os
import shutil
import struct
import subprocess
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from _page_common import BASE_TIME  # noqa: E402


def make_library(folder, count):
    os.makedirs(folder)
    made = []
    gnome = "/usr/share/backgrounds/gnome"  # absent where the desktop's wallpapers are not installed
    walls = sorted(p for p in os.listdir(gnome) if p.endswith(".webp")) if os.path.isdir(gnome) else []
    for name in walls:
        source = os.path.join("/usr/share/backgrounds/gnome", name)
        if subprocess.run(["identify", "-format", "%w", source], capture_output=True, text=True).stdout != "4096":
            continue
        shutil.copy(source, os.path.join(folder, name))
        jpeg = os.path.join(folder, name.replace(".webp", ".jpg"))
        subprocess.run(["convert", source, "-quality", "90", jpeg], check=True)
        made += [os.path.join(folder, name), jpeg]
    bases = []
    for i in range(10):
        base = os.path.join(folder, "camera-%03d.jpg" % i)
        hue = (i * 37) % 360
        subprocess.run(["convert", "-size", "4000x3000",
                        "gradient:hsl(%d,70%%,55%%)-hsl(%d,60%%,30%%)" % (hue, (hue + 140) % 360),
                        "-stroke", "white", "-strokewidth", "3",
                        "-draw", " ".join("line %d,0 %d,3000" % (x, x) for x in range(0, 4000, 160)),
                        "-fill", "white", "-stroke", "black", "-strokewidth", "6", "-pointsize", "520",
                        "-gravity", "center", "-annotate", "+0+0", "No. %d" % i, "-quality", "90", base],
                       check=True)
        bases.append(base)
    i = len(bases)
    while len(made) + len(bases) < count:
        copy = os.path.join(folder, "camera-%03d.jpg" % i)
        shutil.copy(bases[i % len(bases)], copy)
        made.append(copy)
        i += 1
    made += bases
    for n, path in enumerate(sorted(made)):
        os.utime(path, (BASE_TIME + n, BASE_TIME + n))
    return len(made)


def uniform_jpeg(path, side, progressive, ac_scans=1):
    """A JPEG of one grey level, side x side, one component: every block of DC difference 0 and
    no AC coefficient. Baseline it is 6 zero bits a block; progressive a DC scan of 2 zero bits a
    block and an AC scan of end-of-band runs, `ac_scans` times over."""
    def segment(marker, body):
        return bytes([0xFF, marker, (len(body) + 2) >> 8, (len(body) + 2) & 0xFF]) + body

    def scan(ss, se):
        return segment(0xDA, bytes([1, 1, 0x00, ss, se, 0]))

    blocks = ((side + 7) // 8) ** 2
    dc = bytes([0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]) + bytes(range(12))
    ac = bytes([0x10, 0, 0, 0, 15] + [0] * 12) + bytes(r << 4 for r in range(15))
    head = (b"\xff\xd8" + segment(0xDB, b"\x00" + b"\x01" * 64)
            + segment(0xC2 if progressive else 0xC0, bytes([8, side >> 8, side & 0xFF, side >> 8, side & 0xFF, 1, 1, 0x11, 0]))
            + segment(0xC4, dc) + segment(0xC4, ac))
    def zero_bits(n):  # n zero bits, the last byte filled up with one bits
        return bytes(n // 8) + (bytes([0xFF >> (n % 8)]) if n % 8 else b"")

    with open(path, "wb") as f:
        f.write(head)
        if not progressive:
            f.write(scan(0, 63))
            f.write(zero_bits(blocks * 6))
        else:
            f.write(scan(0, 0))
            f.write(zero_bits(blocks * 2))
            bits, data, left = "", bytearray(), blocks
            while left:
                r = min(14, left.bit_length() - 1)
                run = min(left, (2 << r) - 1)
                bits += format(r, "04b") + (format(run - (1 << r), "0%db" % r) if r else "")
                left -= run
            bits += "1" * (-len(bits) % 8)
            for i in range(0, len(bits), 8):
                data.append(int(bits[i:i + 8], 2))
                if data[-1] == 0xFF:
                    data.append(0)
            f.write((scan(1, 63) + bytes(data)) * ac_scans)
        f.write(b"\xff\xd9")


def png_with_texts(path, side, chunks):
    """A grey PNG of side x side with `chunks` zTXt chunks before its image data, each of 8 MB
    of text once inflated."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    text = chunk(b"zTXt", b"Comment\x00\x00" + zlib.compress(b"a" * 7_990_000, 9))
    rows = b"".join(b"\x00" + bytes([128]) * side for _ in range(side))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)))
        for _ in range(chunks):
            f.write(text)
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def make_crafted_library(folder, count):
    made = make_library(folder, count)
    crafted = os.path.join(folder, "crafted")
    os.makedirs(crafted)
    for i in range(4):
        uniform_jpeg(os.path.join(crafted, "scans-%d.jpg" % i), 4000, True, ac_scans=19999)
    uniform_jpeg(os.path.join(crafted, "scans-250.jpg"), 4000, True, ac_scans=249)
    png_with_texts(os.path.join(crafted, "texts-100.png"), 1000, 100)
    png_with_texts(os.path.join(crafted, "texts-999.png"), 1000, 999)
    png_with_texts(os.path.join(crafted, "texts-1px.png"), 1, 100)
    with open(os.path.join(crafted, "large.bin"), "wb") as f:
        f.write(os.urandom(50_000_000))
    # Older than every photo: the grid's first screens never show them.
    for n, name in enumerate(sorted(os.listdir(crafted))):
        os.utime(os.path.join(crafted, name), (BASE_TIME - 100000 + n, BASE_TIME - 100000 + n))
    return made, crafted



def make_hostile_library(folder, count):
    made = make_library(folder, count)
    for i in range(24):
        uniform_jpeg(os.path.join(folder, "progressive-%02d.jpg" % i), 22000, True)
        uniform_jpeg(os.path.join(folder, "baseline-%02d.jpg" % i), 65500, False)
    for n, name in enumerate(sorted(p for p in os.listdir(folder) if not p.startswith("camera"))):
        os.utime(os.path.join(folder, name), (BASE_TIME + 10000 + n, BASE_TIME + 10000 + n))
    return made + 48
