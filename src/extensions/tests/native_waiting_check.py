"""What runs of native calls that wait for a slot while their extension
changes (through olv-ipc).

  native_waiting_check.py OLV_IPC TMP_DIR

olv-ipc runs with 4,096 open files, so an extension runs 32 programs at once
and may have 1,024 calls waiting. Every program writes a marker naming its
package, then holds its slot until the file "release" appears; its
"olvdp.stop_server" answers at once. For each row of the table the queue is
filled (32 running, 1,024 waiting, 4 refused), the extension is changed, and
then the programs are released: only the 32 that were running leave a
marker, the others fail with the row's errors, at once when the change
uninstalls or replaces the extension. An uninstall answers while every
program still holds its slot and runs its stop call once. Prints one line
per failed check and exits 1 when any failed.
"""
import hashlib
import http.server
import io
import json
import os
import sys
import tarfile
import threading
import time

from native_ipc import Ipc, check, finish, fresh_folder, write_extension

OLV_IPC, TMP = sys.argv[1], sys.argv[2]
RUNNING = 32
QUEUE = 1024
REFUSED = 4


def program(marks, tag):
    """Marks its run with `tag`, answers "olvdp.stop_server" at once and
    holds every other call until the release."""
    return """request=$(cat)
case "$request" in *'"olvdp.stop_server"'*) touch "{m}/stop.$$"; echo '{{"ok":true}}'; exit 0;; esac
touch "{m}/{t}.$$"
while [ ! -e "{m}/release" ]; do sleep 0.05; done
printf '{{"ok":true,"result":"{t}"}}'
""".format(m=marks, t=tag)


def marks_of(marks, tag):
    return sum(1 for n in os.listdir(marks) if n.startswith(tag + "."))


def answers_equal(ipc, calls, answer):
    return sum(1 for n in ipc.answered(calls) if ipc.wait(n) == answer)


def wait_for(condition, seconds=120):
    until = time.monotonic() + seconds
    while not condition() and time.monotonic() < until:
        time.sleep(0.02)
    return condition()


class Packages:
    """Serves dashboard extension payloads on loopback."""

    def __init__(self, folder):
        self.folder = fresh_folder(folder)
        served = self.folder

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                try:
                    with open(os.path.join(served, os.path.basename(self.path)), "rb") as f:
                        body = f.read()
                except OSError:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def install(self, ipc, ext_id, version, script, native):
        """install_dashboard_extension of a package holding the web file
        run.sh; with `native` its manifest declares run.sh as its program."""
        manifest = {"id": ext_id, "name": ext_id.upper(), "version": version, "entry": "index.html",
                    "permissions": ["native_code"] if native else []}
        if native:
            manifest["native"] = {"binaries": [{"id": "run", "path": "run.sh",
                                                "functions": ["f", "olvdp.stop_server"]}]}
        files = {"extension.json": (json.dumps(manifest).encode(), 0o644),
                 "index.html": (b"<!doctype html>", 0o644),
                 "run.sh": (("#!/bin/sh\n" + script).encode(), 0o755)}
        raw = io.BytesIO()
        with tarfile.open(fileobj=raw, mode="w:xz") as tar:
            for name, (data, mode) in files.items():
                info = tarfile.TarInfo(ext_id + "/" + name)
                info.size, info.mode = len(data), mode
                tar.addfile(info, io.BytesIO(data))
        name = "%s-%s.tar.xz" % (ext_id, version)
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(raw.getvalue())
        return ipc.call("install_dashboard_extension", {"extension": {
            "dashboardExtensionId": "d-" + ext_id, "extensionId": ext_id, "name": ext_id, "version": version,
            "payloadUrl": "http://127.0.0.1:%d/%s" % (self.server.server_address[1], name),
            "payloadSha256": hashlib.sha256(raw.getvalue()).hexdigest()}}, timeout=60)


def main():
    data = fresh_folder(os.path.join(TMP, "data"))
    with open(os.path.join(TMP, "olv-ipc.log"), "wb") as log:
        ipc = Ipc(OLV_IPC, data, log, prefix=["prlimit", "--nofile=4096:4096", "--"])
        packages = Packages(os.path.join(TMP, "packages"))

        def withdraw(ext_id, marks):
            write_extension(data, ext_id)  # the same folder, its manifest without native code
            return ipc.call("refresh_extensions", {}, timeout=60)

        def uninstall(ext_id, marks):
            return ipc.call("uninstall_extension", {"extensionId": ext_id}, timeout=60)

        def replace_without_native(ext_id, marks):
            done = uninstall(ext_id, marks)
            check(done and done[0], "uninstall before the new package: %r" % (done,))
            return packages.install(ipc, ext_id, "2.0", program(marks, "new"), native=False)

        def replace_with_v2(ext_id, marks):
            return packages.install(ipc, ext_id, "2.0", program(marks, "new"), native=True)

        # change: (whether it fails the waiting calls at once, stop calls it
        # makes, the errors of the calls that do not run)
        rows = {
            "permission withdrawn": (withdraw, False, 0, ["extension '{}' does not have 'native_code' permission"]),
            "uninstalled": (uninstall, True, 1, ["extension '{}' was uninstalled"]),
            "replaced without native code": (replace_without_native, True, 1, ["extension '{}' was uninstalled"]),
            "replaced by v2": (replace_with_v2, True, 0, ["extension '{}' was replaced"]),
        }
        for number, (row, (change, at_once, stops, errors)) in enumerate(rows.items()):
            ext_id = "w%d" % number
            marks = fresh_folder(os.path.join(TMP, "marks", ext_id))
            write_extension(data, ext_id, ["native_code"], program(marks, "old"), ("f", "olvdp.stop_server"))
            ok, r = ipc.call("refresh_extensions", {})
            check(ok, "%s: refresh_extensions: %r" % (row, r))

            calls = [ipc.send("extension_invoke_native", {"extensionId": ext_id, "functionName": "f", "args": i})
                     for i in range(RUNNING + QUEUE + REFUSED)]
            full = (False, "too many native calls of extension '%s' are waiting to run" % ext_id)
            # Every call is taken in once the last ones are refused.
            check(wait_for(lambda: answers_equal(ipc, calls, full) == REFUSED and marks_of(marks, "old") == RUNNING),
                  "%s: the queue fills: %d running, %d refused"
                  % (row, marks_of(marks, "old"), answers_equal(ipc, calls, full)))
            # The programs hold their slots until the release: a change that
            # waited behind them would not answer.
            done = change(ext_id, marks)
            check(done and done[0], "%s: the change answers while the programs run: %r" % (row, done))
            if at_once:
                # Well before the running programs' 60 s limit could free a slot.
                check(wait_for(lambda: len(ipc.answered(calls)) == QUEUE + REFUSED, 30),
                      "%s: the waiting calls are answered at once: %d of %d"
                      % (row, len(ipc.answered(calls)) - REFUSED, QUEUE))
            open(os.path.join(marks, "release"), "w").close()
            answers = [ipc.wait(n) for n in calls]
            texts = {e.format(ext_id) for e in errors}
            ran = [a for a in answers if a == (True, "old")]
            wrong = [a for a in answers if a != (True, "old") and a != full and not (a and not a[0] and a[1] in texts)]
            check(len(ran) == RUNNING and not wrong,
                  "%s: %d answered by the old program, %d otherwise, e.g. %r"
                  % (row, len(ran), len(wrong), wrong[:3]))
            check((marks_of(marks, "old"), marks_of(marks, "new"), marks_of(marks, "stop")) == (RUNNING, 0, stops),
                  "%s: programs run: %d of the old package, %d of the new, %d stop calls"
                  % (row, marks_of(marks, "old"), marks_of(marks, "new"), marks_of(marks, "stop")))
        ipc.close()
        packages.server.shutdown()
    finish()


main()
