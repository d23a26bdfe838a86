"""The page sees every answer in the form the core wrote it: the members of each record in the
order of the record's JSON form, on every call. The core's own text comes from the command driver
against the same data folder; the page's from the value its promise resolved with."""

import json
import os

from harness import Harness
from _page_common import PAGE, call, need_page, plain_library, scan

TIMEOUT = 150

# Each call is made a few times over: an order lost on the way differs from call to call.
ROUNDS = 4

PAGE_FORMS = """
var done = arguments[arguments.length - 1];
var name = arguments[0], args = arguments[1], rounds = arguments[2];
var forms = [];
function one(i) {
  if (i === rounds) { done(forms); return; }
  window.__ZELVORA__.invoke(name, args).then(function (value) {
    forms.push(JSON.stringify(value));
    one(i + 1);
  }, function (error) { done({ error: String(error) }); });
}
one(0);
"""


def key_paths(text):
    """Every object's member names, in order, with the path of the object."""
    out = []

    def walk(value, path):
        if isinstance(value, list):
            for i, item in enumerate(value):
                walk(item, "%s[%d]" % (path, i))
        elif isinstance(value, tuple):
            out.append((path, [k for k, _ in value]))
            for k, v in value:
                walk(v, path + "." + k)

    walk(json.loads(text, object_pairs_hook=tuple), "")
    return out


def test_the_page_sees_each_record_in_the_order_the_core_wrote_it(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "answer-order") as h:
        folder = os.path.join(h.home, "Pictures", "order")
        plain_library(folder, 3)
        scan(h, folder)
        cases = [
            ("get_settings", {}),
            ("get_zelvora_preferences", {}),
            ("list_images", {"cursor": None, "limit": 10}),
        ]
        core = {}
        for name, args in cases:
            argv_args = args or None
            core[name] = json.dumps(call(h, name, argv_args), separators=(",", ":"), ensure_ascii=False)
        # The driver's answer went through Python's parser, which keeps member order.
        program = h.launch(automation=True, automation_window="settings")
        driver = h.webdriver(program)
        driver.navigate(PAGE + "?view=settings")
        for name, args in cases:
            expected = key_paths(core[name])
            assert any(len(keys) >= 3 for _, keys in expected), (name, core[name])
            forms = driver.execute_async(PAGE_FORMS, name, args, ROUNDS)
            assert isinstance(forms, list), (name, forms)
            for form in forms:
                assert key_paths(form) == expected, (name, form, core[name])
                assert json.loads(form) == json.loads(core[name]), name
