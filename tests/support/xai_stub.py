#!/usr/bin/env python3
"""A loopback HTTPS stand-in of the xAI image-editing service, for unit and end-to-end tests.

usage: xai_stub.py DIR

Makes a test certificate authority (DIR/ca.pem) and a certificate for 127.0.0.1 in DIR when they
are missing, serves HTTPS on 127.0.0.1 at a free port and prints the port as the first line of
standard output. Point the program at it with
    ZELVORA_TEST_XAI_ENDPOINT=https://127.0.0.1:PORT  ZELVORA_TEST_XAI_CA=DIR/ca.pem
Every request is appended to DIR/requests.jsonl as one JSON object per line:
{"method", "path", "headers": {name: value}, "body": text}. Ends when standard input closes or
on SIGTERM.

The answer to POST .../v1/images/edits is chosen per request by a scenario name: the text
"scenario:NAME" in the request's prompt, else a path prefix "/scenario/NAME" of the endpoint
address (ZELVORA_TEST_XAI_ENDPOINT=https://127.0.0.1:PORT/scenario/NAME), else "ok". Scenarios:
  ok               200: "data" with an address image (.../files/a.webp) and a Base64 PNG
  ok-one           200: one Base64 PNG
  slow             answers like "ok" after 5 seconds (slow-N: after N seconds)
  third-fails      200: three address images, the third answered 404
  scheme-file, scheme-http, scheme-ftp
                   200: one image at a file:, http: or ftp: address
  redirect-http    200: one image whose address redirects to http:
  not-json         200 with a body that is not JSON
  not-json-cut     200 with a body that is not JSON and ends in a cut-off UTF-8 sequence
  deep-N           200: one Base64 PNG, and a member "deep" of N arrays one inside the other
  download-cut     200: one image whose download answers 404 with a body that ends in a cut-off
                   UTF-8 sequence
  no-images        200: "data" holds no image
  status-CODE      that status with an empty body (status-500, status-404, status-600, ...)
  status-429-quota, status-401-moderation, status-400-message
                   the status with a JSON error message naming a quota, moderation, or
                   "Image too large"
GET /files/NAME answers the bytes of the image files above; other names answer 404.
"""
import base64
import http.server
import json
import os
import re
import signal
import ssl
import subprocess
import sys
import threading
import time

# A 1 x 1 PNG and a few WebP-looking bytes: the program saves what it gets without decoding.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")
WEBP = b"RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00"
FILES = {"a.webp": WEBP, "b.png": PNG, "c.jpg": PNG}
LOCK = threading.Lock()


def make_certificates(folder):
    if os.path.exists(os.path.join(folder, "srv.pem")):
        return
    steps = [
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=zelvora-xai-test-ca",
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1",
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf",
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext.cnf",
    ]
    for step in steps:
        subprocess.run(step, shell=True, cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                 "body": body.decode("utf-8", "replace")}
        with LOCK, open(os.path.join(self.folder, "requests.jsonl"), "a", encoding="utf-8") as log:
            log.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def answer(self, status, body, content_type="application/json", extra=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def base(self):
        return "https://127.0.0.1:%d" % self.server.server_address[1]

    def do_GET(self):
        self.record(b"")
        name = self.path.rsplit("/", 1)[-1].split("?")[0]
        if self.path.startswith("/cut/"):
            self.answer(404, b"missing \xe4\xb8", "text/plain")
        elif self.path.startswith("/redirect-http"):
            self.answer(302, "", extra={"Location": "http://127.0.0.1:%d/files/a.webp" % self.server.server_address[1]})
        elif self.path.startswith("/files/") and name in FILES:
            self.answer(200, FILES[name], "image/" + name.rsplit(".", 1)[-1])
        else:
            self.answer(404, "no such image", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        self.record(body)
        if not self.path.endswith("/v1/images/edits"):
            self.answer(404, "")
            return
        scenario = "ok"
        prefix = re.match(r"^/scenario/([^/]+)/", self.path)
        if prefix:
            scenario = prefix.group(1)
        try:
            prompt = json.loads(body).get("prompt", "")
        except (ValueError, AttributeError):
            prompt = ""
        named = re.search(r"scenario:([A-Za-z0-9-]+)", prompt)
        if named:
            scenario = named.group(1)
        self.answer_scenario(scenario)

    def answer_scenario(self, scenario):
        base = self.base()
        png = base64.b64encode(PNG).decode()
        ok = {"created": 1700000000, "data": [{"url": base + "/files/a.webp"}, {"b64_json": png}]}
        slow = re.match(r"^slow(?:-(\d+))?$", scenario)
        status = re.match(r"^status-(\d+)(?:-(\w+))?$", scenario)
        if scenario == "ok":
            self.answer(200, json.dumps(ok))
        elif slow:
            time.sleep(int(slow.group(1) or 5))
            self.answer(200, json.dumps(ok))
        elif scenario == "ok-one":
            self.answer(200, json.dumps({"data": [{"b64_json": png}]}))
        elif scenario == "third-fails":
            urls = [base + "/files/a.webp", base + "/files/b.png", base + "/files/missing.png"]
            self.answer(200, json.dumps({"data": [{"url": u} for u in urls]}))
        elif scenario.startswith("scheme-"):
            address = {"file": "file:///etc/hostname", "http": "http://127.0.0.1:%d/files/a.webp"
                       % self.server.server_address[1], "ftp": "ftp://127.0.0.1/a.png"}[scenario[7:]]
            self.answer(200, json.dumps({"data": [{"url": address}]}))
        elif scenario == "redirect-http":
            self.answer(200, json.dumps({"data": [{"url": base + "/redirect-http/a.webp"}]}))
        elif scenario == "not-json":
            self.answer(200, "<html>busy</html>", "text/html")
        elif scenario == "not-json-cut":
            self.answer(200, b"<html>\xe4\xb8", "text/html")
        elif scenario.startswith("deep-"):
            depth = int(scenario[5:])
            self.answer(200, '{"data":[{"b64_json":"%s"}],"deep":%s%s}' % (png, "[" * depth, "]" * depth))
        elif scenario == "download-cut":
            self.answer(200, json.dumps({"data": [{"url": base + "/cut/a.png"}]}))
        elif scenario == "no-images":
            self.answer(200, json.dumps({"data": [{"revised_prompt": "nothing"}]}))
        elif status:
            messages = {"quota": "You have exceeded your quota", "moderation": "Rejected by Moderation",
                        "message": "Image too large"}
            kind = status.group(2)
            body = json.dumps({"error": {"message": messages[kind]}}) if kind else ""
            self.answer(int(status.group(1)), body)
        else:
            self.answer(400, json.dumps({"error": "unknown test scenario " + scenario}))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate or hang up are part of the tests


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    make_certificates(folder)
    Handler.folder = folder
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "srv.pem"), os.path.join(folder, "srv.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
