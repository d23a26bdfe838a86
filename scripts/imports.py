#!/usr/bin/env python3
"""Holds two boundaries in the built layers, by what each layer's archive imports (nm -u):

    imports.py --cc CC --nm NM [--no-system-calls LAYER=ARCHIVE...] [--no-sqlite LAYER=ARCHIVE...]

An archive listed under --no-system-calls imports no system call of the C library: no name of a
kernel call (the SYS_* names of <sys/syscall.h>, as CC sees it) and none of the C library's
wrappers that go by another name. Only platform's archive calls the system itself. An archive
listed under --no-sqlite imports no sqlite3_* function: only storage's talks to SQLite. A layer
is listed once it holds; the failure names each import and the object file it is in.
"""

import argparse
import re
import subprocess
import sys

# C library functions that are system calls, or little more, under names the kernel does not use.
WRAPPERS = {
    "creat", "execl", "execle", "execlp", "execv", "execvp", "execvpe", "eventfd", "fstat64",
    "fstatat", "fstatat64", "lseek64", "lstat64", "mkdtemp", "mkostemp", "mkstemp", "mkstemps",
    "open64", "openat64", "opendir", "fdopendir", "readdir", "readdir64", "closedir", "pread64",
    "pwrite64", "posix_fadvise", "posix_fadvise64", "posix_fallocate", "posix_spawn",
    "posix_spawnp", "realpath", "remove", "stat64", "statvfs", "fstatvfs", "syscall", "system",
    "popen", "wait", "waitpid", "sleep", "usleep",
}


def system_calls(cc):
    text = subprocess.run([cc, "-dM", "-E", "-"], input="#include <sys/syscall.h>\n", capture_output=True,
                          text=True, check=True).stdout
    names = set(re.findall(r"^#define SYS_(\w+) ", text, re.M))
    if len(names) < 100:
        raise SystemExit("imports.py: %s listed only %d system calls" % (cc, len(names)))
    return names | WRAPPERS


def imports(nm, archive):
    """The undefined symbols of the archive, each with the object files that import it."""
    out = subprocess.run([nm, "-A", "-P", "-u", archive], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r"^.*\[(.+)\]: (\S+) U", line)
        if m:
            found.setdefault(m.group(2), set()).add(m.group(1))
    return found


def layer_archives(pairs):
    out = []
    for pair in pairs:
        layer, sep, archive = pair.partition("=")
        if not sep or not layer or not archive:
            raise SystemExit("imports.py: expected LAYER=ARCHIVE, got %r" % pair)
        out.append((layer, archive))
    return out


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--cc", required=True)
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--no-system-calls", nargs="*", default=[])
    parser.add_argument("--no-sqlite", nargs="*", default=[])
    args = parser.parse_args(argv[1:])
    calls = system_calls(args.cc)
    rules = [(layer_archives(args.no_system_calls), "system calls", lambda name: name in calls),
             (layer_archives(args.no_sqlite), "SQLite functions", lambda name: name.startswith("sqlite3_"))]
    failures = []
    for listed, what, matches in rules:
        held = []
        for layer, archive in listed:
            bad = {name: objects for name, objects in imports(args.nm, archive).items() if matches(name)}
            if bad:
                failures.append("src/%s imports %s: %s" % (layer, what, ", ".join(
                    "%s (%s)" % (name, " ".join(sorted(bad[name]))) for name in sorted(bad))))
            else:
                held.append(layer)
        print("no %s imported by: %s" % (what, " ".join(held) or "-"))
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
