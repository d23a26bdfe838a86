"""A small W3C WebDriver client for WebKitWebDriver, which attaches to the program in its
automation mode: sessions, scripts, calls through the page's bridge, windows and screenshots."""

import base64
import json
import urllib.error
import urllib.request


KEEP_DRAWING = """
var speck = document.getElementById('screenshot-speck') || document.createElement('div');
speck.id = 'screenshot-speck';
speck.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; opacity: 0.01; '
  + 'background: #808080; pointer-events: none; z-index: 2147483647';
document.documentElement.appendChild(speck);
(function flip() {
  if (!speck.isConnected) return;
  speck.style.opacity = speck.style.opacity === '0.01' ? '0.011' : '0.01';
  requestAnimationFrame(flip);
})();
"""

STOP_DRAWING = "var speck = document.getElementById('screenshot-speck'); if (speck) speck.remove();"


class WebDriverError(AssertionError):
    pass


INVOKE_SCRIPT = """
var done = arguments[arguments.length - 1];
window.__ZELVORA__.invoke(arguments[0], arguments[1]).then(
  function (value) { done({ ok: true, value: value }); },
  function (error) { done({ ok: false, error: error }); });
"""


class WebDriver:
    """A small W3C WebDriver client for WebKitWebDriver."""

    def __init__(self, port, process):
        self.port = port
        self.process = process
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                answer = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            answer = json.loads(error.read() or b"{}")
            value = answer.get("value", {})
            raise WebDriverError("%s %s: %s: %s" % (method, path, value.get("error"), value.get("message")))
        return answer.get("value")

    def new_session(self):
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {"browserName": "zelvora"}}})
        self.session = value["sessionId"]
        return value

    def _s(self, path):
        return "/session/%s%s" % (self.session, path)

    def navigate(self, url):
        return self.request("POST", self._s("/url"), {"url": url})

    def url(self):
        return self.request("GET", self._s("/url"))

    def title(self):
        return self.request("GET", self._s("/title"))

    def execute(self, script, *args):
        return self.request("POST", self._s("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.request("POST", self._s("/execute/async"), {"script": script, "args": list(args)})

    def invoke(self, name, args=None):
        """Calls a command through the page's bridge: {"ok": bool, "value"|"error": ...}."""
        return self.execute_async(INVOKE_SCRIPT, name, {} if args is None else args)

    def handles(self):
        return self.request("GET", self._s("/window/handles"))

    def current_handle(self):
        return self.request("GET", self._s("/window"))

    def new_window(self):
        return self.request("POST", self._s("/window/new"), {"type": "window"})

    def switch_to(self, handle):
        return self.request("POST", self._s("/window"), {"handle": handle})

    def screenshot(self, path):
        # The engine answers a screenshot with the next frame the page draws, and a page at rest
        # drawn without compositing draws none: a speck in a corner (opacity 1 %) changes every
        # frame until the shot is taken, so that frames keep coming.
        self.execute(KEEP_DRAWING)
        try:
            png = base64.b64decode(self.request("GET", self._s("/screenshot")))
        finally:
            self.execute(STOP_DRAWING)
        with open(path, "wb") as f:
            f.write(png)
        return path

    def quit(self):
        if self.session:
            try:
                self.request("DELETE", self._s(""), timeout=10)
            except Exception:
                pass
            self.session = None
