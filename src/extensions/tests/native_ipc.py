"""One olv-ipc `run --concurrent` process for the native-program and
web-server checks, and the extensions those checks write into its data
folder.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import threading

ANSWER = re.compile(rb"(ok|err) (\d+) (.*)")
FAILURES = []


def check(condition, what):
    """Records and prints a failed check; the run goes on."""
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, flush=True)


def finish():
    """Exits 1 when a check failed."""
    if FAILURES:
        sys.exit(1)
    print("ok")


class Ipc:
    """Each line sent gets its number; answers arrive in any order."""

    def __init__(self, olv_ipc, data, log, prefix=()):
        self.proc = subprocess.Popen(list(prefix) + [olv_ipc, "--data-dir", data, "run", "--concurrent"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        self.answers = {}
        self.ended = False
        self.sent = 0
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            m = ANSWER.match(line)
            if m:
                with self.changed:
                    self.answers[int(m.group(2))] = (m.group(1) == b"ok", json.loads(m.group(3)))
                    self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def send(self, name, args):
        self.sent += 1
        self.proc.stdin.write(("%s %s\n" % (name, json.dumps(args))).encode())
        self.proc.stdin.flush()
        return self.sent

    def wait(self, number, timeout=300):
        """(ok, value) of the line's answer; None when none came."""
        with self.changed:
            self.changed.wait_for(lambda: number in self.answers or self.ended, timeout)
            return self.answers.get(number)

    def call(self, name, args, timeout=300):
        return self.wait(self.send(name, args), timeout)

    def answered(self, numbers):
        with self.changed:
            return [n for n in numbers if n in self.answers]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(300)


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def write_extension(data, ext_id, permissions=(), script=None, functions=("f", "g")):
    """An extension folder under data/extensions; with a script, its native
    program run.sh declares the functions."""
    folder = os.path.join(data, "extensions", ext_id)
    os.makedirs(folder, exist_ok=True)
    manifest = {"id": ext_id, "name": ext_id.upper(), "version": "1.0", "entry": "index.html",
                "permissions": list(permissions)}
    if script is not None:
        manifest["native"] = {"binaries": [{"id": "run", "path": "run.sh", "functions": list(functions)}]}
        with open(os.path.join(folder, "run.sh"), "w") as f:
            f.write("#!/bin/sh\n" + script + "\n")
        os.chmod(os.path.join(folder, "run.sh"), 0o755)
    with open(os.path.join(folder, "extension.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(folder, "index.html"), "w") as f:
        f.write("<!doctype html><title>%s</title>" % ext_id)
    return folder


def running(pid):
    """True while the process runs (not a zombie) and is still a sleep."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmdline = f.read()
    except (OSError, IndexError):
        return False
    return state != "Z" and cmdline.startswith(b"sleep\0")


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0
