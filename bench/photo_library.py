"""A photo library for the benchmarks that run the program: camera-size JPEGs made with ImageMagick
that compress like photographs, near-copies of them beyond a number of unique ones, short ffmpeg
videos, and the pictures of /usr/share/backgrounds. Made once in a folder and kept."""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import missing_tool  # noqa: E402

# Camera sizes: 12, 16, 20 and 24 megapixels, landscape and portrait.
SIZES = [(4000, 3000), (4608, 3456), (5184, 3888), (6000, 4000), (3000, 4000), (4000, 6000)]
BACKGROUNDS = "/usr/share/backgrounds"


def make_photo(path, i):
    """A JPEG that compresses like a photograph: a fractal plasma (broad shapes and colour
    gradients) scaled up to camera size, with grain on top."""
    width, height = SIZES[i % len(SIZES)]
    subprocess.run(["convert", "-seed", str(1000 + i), "-size", "%dx%d" % (width // 12, height // 12),
                    "plasma:fractal", "-blur", "0x1", "-resize", "%dx%d!" % (width, height),
                    "-attenuate", "0.35", "+noise", "Gaussian", "-quality", "88", path + ".part.jpg"],
                   check=True, timeout=600, capture_output=True)
    os.replace(path + ".part.jpg", path)


def make_near_copy(path, source, i):
    """A copy of a photo with a JPEG comment (COM segment) of its own right after the start-of-image
    marker: the same picture, but its own bytes, file and URL, as the near-copies of a real
    library (an edited caption, a re-export) are."""
    with open(source, "rb") as f:
        data = f.read()
    comment = b"near-copy %05d of %s" % (i, os.path.basename(source).encode())
    segment = b"\xff\xfe" + (len(comment) + 2).to_bytes(2, "big") + comment
    with open(path + ".part.jpg", "wb") as f:
        f.write(data[:2] + segment + data[2:])
    os.replace(path + ".part.jpg", path)


def make_video(path, i):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=30:duration=5", "-vf", "hue=h=%d" % (i * 37 % 360),
                    "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", path + ".part.mp4"],
                   check=True, timeout=600, capture_output=True)
    os.replace(path + ".part.mp4", path)


def make_library(folder, photos, videos, jobs, unique=300):
    """Fills folder with the photos (and videos) not already there; returns the folder. Files
    once made are kept, so a second run on the same folder starts at once. Beyond `unique`
    photos, each further one is a near-copy of one of them (make_near_copy), so that a library
    of thousands is made in minutes: the page decodes and the server scales every file anew, but
    the pictures repeat every `unique` files."""
    if not shutil.which("convert"):
        raise missing_tool("ImageMagick (convert) is needed to make the photo library")
    if videos and not shutil.which("ffmpeg"):
        raise missing_tool("ffmpeg is needed to make the videos")
    os.makedirs(folder, exist_ok=True)
    work = []
    unique = max(1, min(unique, photos))
    for i in range(unique):
        path = os.path.join(folder, "photo-%05d.jpg" % i)
        if not os.path.exists(path):
            work.append((make_photo, path, i))
    copies = [(os.path.join(folder, "photo-%05d.jpg" % i), os.path.join(folder, "photo-%05d.jpg" % (i % unique)), i)
              for i in range(unique, photos)]
    copies = [c for c in copies if not os.path.exists(c[0])]
    for i in range(videos):
        path = os.path.join(folder, "video-%03d.mp4" % i)
        if not os.path.exists(path):
            work.append((make_video, path, i))
    if work:
        started = time.monotonic()
        print("making %d files in %s (%d at a time)" % (len(work), folder, jobs), flush=True)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            for future in [pool.submit(fn, path, i) for fn, path, i in work]:
                future.result()
        print("made them in %.0f s" % (time.monotonic() - started), flush=True)
    if copies:
        started = time.monotonic()
        for path, source, i in copies:
            make_near_copy(path, source, i)
        print("made %d near-copies in %.0f s" % (len(copies), time.monotonic() - started), flush=True)
    if os.path.isdir(BACKGROUNDS):
        for base, _, files in os.walk(BACKGROUNDS):
            for name in files:
                if name.lower().endswith((".jpg", ".jpeg", ".png", ".webp")):
                    target = os.path.join(folder, "background-" + name)
                    if not os.path.exists(target):
                        shutil.copy(os.path.join(base, name), target)
    return folder
