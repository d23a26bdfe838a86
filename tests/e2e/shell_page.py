"""The page in a real web view, driven through WebKitWebDriver: the page protocol with its
content security policy, the bridge with its permission test, and the refused navigation."""

import base64
import glob
import hashlib
import os
import re
import time

from harness import Harness, Skip, wait_for

TIMEOUT = 120

PAGE = "app://localhost/index.html"


def page_hashes(build_dir):
    """The hash sources of the bundle and of the inline theme script, from the built page."""
    dist = os.path.join(build_dir, "web-dist")
    if not os.path.isfile(os.path.join(dist, "index.html")):
        raise Skip("the build has no page (configure with ZELVORA_BUILD_PAGE=ON)")

    def source(data):
        return "'sha256-%s'" % base64.b64encode(hashlib.sha256(data).digest()).decode()

    bundle = [source(open(p, "rb").read()) for p in sorted(glob.glob(os.path.join(dist, "assets", "*.js")))]
    html = open(os.path.join(dist, "index.html"), "rb").read().decode()
    inline = [source(m.encode()) for m in re.findall(r"<script>(.*?)</script>", html, re.S)]
    return bundle, inline


FETCH = """
var done = arguments[arguments.length - 1];
fetch(arguments[0]).then(function (r) {
  return r.text().then(function (text) {
    done({ status: r.status, type: r.headers.get('content-type'),
           csp: r.headers.get('content-security-policy'), text: text });
  });
}, function (e) { done({ error: String(e) }); });
"""


def directives(policy):
    out = {}
    for part in policy.split(";"):
        words = part.split()
        if words:
            out[words[0]] = words[1:]
    return out


def test_page_protocol_serves_index_with_completed_policy(build_dir):
    bundle, inline = page_hashes(build_dir)
    with Harness(build_dir, "page-protocol") as h:
        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        driver.navigate(PAGE + "?view=zelvora")
        index = driver.execute_async(FETCH, "/index.html")
        assert index["status"] == 200 and index["type"].startswith("text/html"), index
        for path in ("/", "/no/such", "/no/such?x=1"):
            answer = driver.execute_async(FETCH, path)
            assert answer["status"] == 200, (path, answer)
            assert answer["text"] == index["text"], "%s is served as index.html" % path
            policy = directives(answer["csp"])
            assert policy["script-src"] == ["'self'"] + bundle + inline, policy["script-src"]
            asset_origin = driver.execute("return window.__ZELVORA__.assetBase.split('/').slice(0, 3).join('/')")
            assert asset_origin in policy["media-src"] and asset_origin in policy["img-src"], policy
        # A page address that is not in the table shows the page itself.
        driver.navigate("app://localhost/no/such")
        assert driver.title() == "Zelvora"
        assert driver.execute("return document.getElementById('root') !== null")


def test_theme_script_runs_and_other_inline_scripts_are_blocked(build_dir):
    page_hashes(build_dir)
    with Harness(build_dir, "page-csp") as h:
        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        driver.navigate(PAGE + "?view=zelvora&theme=black")
        assert driver.execute("return document.documentElement.style.background") == "rgb(26, 27, 30)"
        outcome = driver.execute_async("""
            var done = arguments[arguments.length - 1];
            var violations = [];
            document.addEventListener('securitypolicyviolation', function (e) {
              violations.push(e.violatedDirective);
            });
            var script = document.createElement('script');
            script.textContent = 'window.__inlineRan = true;';
            document.head.appendChild(script);
            setTimeout(function () { done({ ran: window.__inlineRan === true, violations: violations }); }, 300);
        """)
        assert outcome["ran"] is False, "an inline script other than the theme script is blocked"
        assert any(v.startswith("script-src") for v in outcome["violations"]), outcome
        h.screenshot("grid-black")


def test_plugin_commands_pass_the_permission_test(build_dir):
    with Harness(build_dir, "page-acl") as h:
        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        driver.navigate(PAGE + "?view=zelvora")
        cases = [
            ("plugin:window|set_fullscreen", "Command plugin:window|set_fullscreen not allowed by ACL"),
            ("plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"),
            ("plugin:updater|check", "Command plugin:updater|check not allowed by ACL"),
            ("plugin:window|is_fullscreen", "Command plugin:window|is_fullscreen not found"),
            ("no_such_command", "Command no_such_command not found"),
            ("List_images", "Command List_images not found"),
        ]
        for name, error in cases:
            assert driver.invoke(name) == {"ok": False, "error": error}, name
        # window.alert goes to the dialog plugin, which no window may call; the page goes on.
        assert driver.execute("window.alert('x'); return 1") == 1


def test_desktop_background_may_call_no_plugin_command(build_dir):
    with Harness(build_dir, "page-acl-desktop") as h:
        program = h.launch(automation=True, automation_window="desktop_background")
        driver = h.webdriver(program)
        driver.navigate(PAGE + "?view=desktop&theme=black")
        for key in ("plugin:window|is_fullscreen", "plugin:app|version", "plugin:event|listen",
                    "plugin:path|join", "plugin:tray|new"):
            answer = driver.invoke(key)
            assert answer == {"ok": False, "error": "Command %s not allowed by ACL" % key}, answer
        # Own commands are not tested: a name the handler does not know is simply not found.
        assert driver.invoke("no_such_command") == {"ok": False, "error": "Command no_such_command not found"}


def test_navigation_away_is_refused_and_foreign_pages_cannot_call(build_dir):
    with Harness(build_dir, "page-navigation") as h:
        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        driver.navigate(PAGE + "?view=zelvora")
        driver.execute("window.location.href = 'http://127.0.0.1:9/elsewhere'; return null")
        time.sleep(1.0)
        assert driver.url().startswith(PAGE), driver.url()
        driver.execute("window.open('app://localhost/index.html?view=settings'); return null")
        time.sleep(0.5)
        assert len(driver.handles()) == 1, "the page opens no window of its own"
        # The empty document is not the page: the bridge refuses its calls.
        driver.navigate("about:blank")
        answer = driver.invoke("no_such_command")
        assert answer == {"ok": False, "error": "Calls are accepted only from the embedded page"}, answer
