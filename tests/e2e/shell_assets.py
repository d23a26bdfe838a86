"""Local files through the asset server of the real program: a video that plays and seeks in the
web view, and the answers a request gets over loopback HTTP."""

import http.client
import os
import subprocess
import urllib.parse

from harness import Harness, missing_tool

TIMEOUT = 120

PLAY_AND_SEEK = """
var done = arguments[arguments.length - 1];
var events = [];
var video = document.createElement('video');
video.muted = true;
video.preload = 'auto';
// On screen, as a tile is: the web view advances only media it shows.
video.style.cssText = 'position: fixed; left: 0; top: 0; width: 320px; height: 240px; z-index: 10000';
video.addEventListener('error', function () {
  done({ error: video.error ? video.error.code : -1, events: events });
});
video.addEventListener('playing', function () { events.push('playing'); });
video.addEventListener('timeupdate', function seekOnce() {
  if (video.currentTime > 0.3) {
    video.removeEventListener('timeupdate', seekOnce);
    events.push('seeking');
    video.currentTime = 3;
  }
});
video.addEventListener('seeked', function () {
  done({ events: events, time: video.currentTime, duration: video.duration,
         width: video.videoWidth, src: video.currentSrc });
});
video.src = window.__ZELVORA__.convertFileSrc(arguments[0]);
document.body.appendChild(video);
video.play().catch(function (e) { events.push('play failed: ' + e); });
"""


def make_video(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    result = subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=320x240:rate=25:duration=5", "-c:v", "libvpx", "-threads", "1", "-g", "25",
                             "-b:v", "400k", path], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise missing_tool("ffmpeg cannot make the fixture video: " + result.stderr.strip())


def test_video_tile_plays_and_seeks_through_the_asset_server(build_dir):
    with Harness(build_dir, "asset-video") as h:
        video = os.path.join(h.app_data_dir, "media", "clip one.webm")
        make_video(video)
        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        driver.navigate("app://localhost/index.html?view=zelvora")
        outcome = driver.execute_async(PLAY_AND_SEEK, video)
        assert "error" not in outcome, outcome
        assert "playing" in outcome["events"], outcome
        assert abs(outcome["time"] - 3) < 0.5, outcome
        assert outcome["width"] == 320
        assert outcome["src"].startswith("http://127.0.0.1:"), outcome["src"]
        assert outcome["src"].endswith("/" + urllib.parse.quote(video, safe="")), outcome["src"]
        h.screenshot("video")


def request(base, path, headers=None, host=None):
    url = urllib.parse.urlsplit(base)
    connection = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
    all_headers = dict(headers or {})
    if host is not None:
        all_headers["Host"] = host
    connection.request("GET", path, headers=all_headers)
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, {k.lower(): v for k, v in response.getheaders()}, body


def test_asset_server_answers(build_dir):
    with Harness(build_dir, "asset-http") as h:
        data = h.app_data_dir
        big = os.path.join(data, "big.bin")
        os.makedirs(os.path.join(data, ".hidden"), exist_ok=True)
        with open(big, "wb") as f:
            f.write(bytes(range(256)) * (5_000_000 // 256) + bytes(5_000_000 % 256))
        with open(os.path.join(data, ".hidden", "a.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff")
        outside = os.path.join(h.root, "outside.jpg")
        with open(outside, "wb") as f:
            f.write(b"\xff\xd8\xff")
        os.symlink(outside, os.path.join(data, "link.jpg"))

        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        driver.navigate("app://localhost/index.html?view=zelvora")
        base = driver.execute("return window.__ZELVORA__.assetBase")
        token_path = urllib.parse.urlsplit(base).path
        quoted = lambda p: token_path + "/" + urllib.parse.quote(p, safe="")  # noqa: E731

        # The media player's open range runs to the end of the file; a range with an end is capped.
        status, headers, body = request(base, quoted(big), {"Range": "bytes=0-"})
        assert status == 206
        assert len(body) == 5_000_000
        assert headers["content-range"] == "bytes 0-4999999/5000000"
        assert headers["accept-ranges"] == "bytes"
        assert headers["access-control-allow-origin"] == "app://localhost"
        status, headers, body = request(base, quoted(big), {"Range": "bytes=0-4999999"})
        assert status == 206 and len(body) == 1_024_000
        assert headers["content-range"] == "bytes 0-1023999/5000000"

        status, headers, _ = request(base, quoted(big), {"Range": "bytes=6000000-"})
        assert status == 416 and headers["content-range"] == "bytes */5000000"

        status, headers, body = request(base, quoted(big))
        assert status == 200 and len(body) == 5_000_000

        refused = [
            ("a folder whose name begins with a dot", quoted(os.path.join(data, ".hidden", "a.jpg")), None),
            ("a file outside the scope", quoted(outside), None),
            ("a link out of the scope", quoted(os.path.join(data, "link.jpg")), None),
            ("a wrong token", "/wrongtoken/" + urllib.parse.quote(big, safe=""), None),
            ("a wrong Host", quoted(big), "localhost:%d" % urllib.parse.urlsplit(base).port),
        ]
        for what, path, host in refused:
            status, headers, body = request(base, path, host=host)
            assert (status, body) == (403, b""), "%s: %d" % (what, status)
        status, _, _ = request(base, quoted(os.path.join(data, "missing.jpg")))
        assert status == 404
