"""Update check and install in the real program, against a loopback HTTPS server with a test
certificate authority and a signing key made for the run. The installed program is a copy in a
temporary folder, so the build is never touched."""

import base64
import json
import os
import shutil
import subprocess
import tempfile

from harness import Harness, WebDriverError, wait_for

TIMEOUT = 120
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "unit", "update", "https_server.py")



def read_line(path):
    """The first line of a file once it is written whole (with its newline), else None."""
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        return None
    return text if text.endswith("\n") else None

def run(argv, cwd):
    subprocess.run(argv, cwd=cwd, check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)


def project_versions(build_dir):
    """The build's own version (CMake's project version) and a newer one to publish."""
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        current = next(line.split("=", 1)[1].strip() for line in f
                       if line.startswith("CMAKE_PROJECT_VERSION:"))
    major, minor = current.split(".")[:2]
    return current, "%s.%d.0" % (major, int(minor) + 1)


def make_keys(folder):
    run(["minisign", "-G", "-W", "-p", "pub.key", "-s", "sec.key"], folder)
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
         "-days", "2", "-subj", "/CN=zelvora-e2e-ca"], folder)
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr",
         "-subj", "/CN=127.0.0.1"], folder)
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run(["openssl", "x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", "srv.pem", "-days", "2", "-extfile", "ext.cnf"], folder)


class UpdateServer:
    def __init__(self, folder):
        self.www = os.path.join(folder, "www")
        os.makedirs(self.www)
        self.process = subprocess.Popen(["python3", SERVER, self.www, os.path.join(folder, "srv.pem"),
                                         os.path.join(folder, "srv.key")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.base = "https://127.0.0.1:%s" % self.process.stdout.readline().strip()

    def publish(self, name, data):
        with open(os.path.join(self.www, name), "wb") as f:
            f.write(data)

    def stop(self):
        self.process.stdin.close()
        self.process.wait(30)


def publish_release(server, folder, package, release_fields, tamper=False):
    """Publishes a signed package and a release for it; gives the public key file's text. With
    tamper, the package is changed after it was signed."""
    package_path = os.path.join(server.www, "pkg.bin")
    server.publish("pkg.bin", package)
    run(["minisign", "-S", "-s", "sec.key", "-m", package_path, "-x", "pkg.sig"], folder)
    if tamper:
        server.publish("pkg.bin", package + b"# changed after signing\n")
    with open(os.path.join(folder, "pkg.sig"), "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    release = dict(release_fields)
    release["platforms"] = {"linux-x86_64": {"url": server.base + "/pkg.bin", "signature": signature}}
    server.publish("latest.json", json.dumps(release).encode())
    with open(os.path.join(folder, "pub.key")) as f:
        return f.read()


def install_copy(build_dir, folder):
    """A copy of the program in a folder of its own, which an update may replace."""
    installed = os.path.join(folder, "installed")
    os.makedirs(installed)
    shutil.copy2(os.path.join(build_dir, "zelvora"), os.path.join(installed, "zelvora"))
    return installed


def launch_settings_page(h, server, folder, pubkey):
    env = {"ZELVORA_TEST_UPDATE_ENDPOINT": server.base + "/latest.json",
           "ZELVORA_TEST_UPDATE_PUBKEY": pubkey, "ZELVORA_TEST_UPDATE_CA": os.path.join(folder, "ca.pem")}
    program = h.launch(automation=True, automation_window="settings", env=env)
    driver = h.webdriver(program)
    driver.navigate("app://localhost/index.html?view=settings")
    return program, driver


def test_check_and_install_restart_as_the_new_version(build_dir):
    folder = tempfile.mkdtemp(prefix="zelvora-update-")
    server = None
    try:
        current, newer = project_versions(build_dir)
        make_keys(folder)
        installed = install_copy(build_dir, folder)
        shutil.copy2(os.path.join(build_dir, "zelvora"), os.path.join(folder, "real-zelvora"))
        marker = os.path.join(folder, "restarted")
        # The "new version": records how it was started, then runs the real program again, which
        # can only show its tray icon when the old process gave up the single-instance lock.
        package = ('#!/bin/sh\necho "$0 $*" > "%s"\nexec "%s" "$@"\n'
                   % (marker, os.path.join(folder, "real-zelvora"))).encode()
        server = UpdateServer(folder)
        pubkey = publish_release(server, folder, package,
                                 {"version": newer, "notes": "new", "pub_date": "2026-12-01T08:30:00Z"})
        with Harness(installed, "update-install") as h:
            program, driver = launch_settings_page(h, server, folder, pubkey)
            check = driver.invoke("check_app_update")
            assert check == {"ok": True, "value": {"available": True, "currentVersion": current, "version": newer,
                                                   "date": "2026-12-01 8:30:00.0 +00:00:00", "body": "new"}}, check
            # The install answers nothing on success: the process becomes the new program.
            try:
                driver.execute("window.__ZELVORA__.invoke('install_app_update', {}); return true;")
            except WebDriverError:
                pass  # the process may become the new program before the driver has its answer
            # The shell creates the marker before it writes the line: wait for the line's end.
            wait_for(lambda: read_line(marker) is not None, 30, what="the restarted program")
            with open(os.path.join(installed, "zelvora"), "rb") as f:
                assert f.read() == package
            assert read_line(marker).split()[0] == os.path.join(installed, "zelvora")
            # The real program started by the new one takes the lock and shows its tray icon.
            tray = h.wait_tray(30)
            assert tray.labels()[0] == "设置"
    finally:
        if server:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


def test_tampered_package_leaves_the_program_alone(build_dir):
    folder = tempfile.mkdtemp(prefix="zelvora-update-")
    server = None
    try:
        newer = project_versions(build_dir)[1]
        make_keys(folder)
        installed = install_copy(build_dir, folder)
        program_file = os.path.join(installed, "zelvora")
        with open(program_file, "rb") as f:
            original = f.read()
        server = UpdateServer(folder)
        pubkey = publish_release(server, folder, b"#!/bin/sh\necho signed\n", {"version": newer}, tamper=True)
        with Harness(installed, "update-tampered") as h:
            program, driver = launch_settings_page(h, server, folder, pubkey)
            answer = driver.invoke("install_app_update")
            assert answer == {"ok": False, "error": "The update package signature does not match"}, answer
            assert program.alive()
        with open(program_file, "rb") as f:
            assert f.read() == original
    finally:
        if server:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)
