"""The account and synchronisation commands through olv-ipc against olv-dashboard-dev.

  account_end_to_end.py SERVER PB2_DIR TMP_DIR OLV_IPC

Starts the server on 127.0.0.1:0 with a private data folder and drives one
olv-ipc process line by line: registering twice, a wrong current password,
an invitation naming both a user and an address, the synchronised snapshot
with its stored row read back once the server is gone, and the account's
deletion. Answers are compared as olv-ipc writes them. Prints one line per
failed check and exits 1 when any failed.
"""
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dashboard_end_to_end as e2e  # noqa: E402  (reads SERVER PB2_DIR TMP_DIR OLV_IPC from argv)
from dashboard_end_to_end import check, wa  # noqa: E402


class Ipc(e2e.Ipc):
    """Keeps each answer's text as olv-ipc wrote it."""

    def raw(self, name, args):
        self.proc.stdin.write(("%s %s\n" % (name, json.dumps(args))).encode())
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline().decode()
            if not line:
                raise SystemExit("olv-ipc ended during %s" % name)
            if not line.startswith("event "):
                return line.rstrip("\n")


def run(ipc, port, stop_server):
    address = "http://127.0.0.1:%d" % port
    check(ipc.raw("init_client", {"dashboardUrl": address}).startswith("ok "), "init_client")
    registration = {"registerObj": {"username": "ann", "password": "first secret 1", "fullName": "Ann A",
                                    "email": "ann@example.com"}}
    line = ipc.raw("register", registration)
    check(line == 'ok {"result":"registered","status":"ok"}', "register: %r" % line)
    line = ipc.raw("register", registration)
    check(line == 'err {"message":"username_exists","status":"username_exists"}', "register again: %r" % line)

    ok, token = ipc.call("login", {"loginObj": {"username": "ann", "password": "first secret 1"}})
    check(ok and isinstance(token, str) and token, "login: %r" % token)
    if not ok:
        return
    line = ipc.raw("change_password", {"token": token, "currentPassword": "nope", "newPassword": "x"})
    check(line == 'err "code: \'Client specified an invalid argument\', message: \\"invalid_current_password\\""',
          "wrong current password: %r" % line)
    line = ipc.raw("invite_user", {"token": token,
                                   "inviteObj": {"workspaceId": "w1", "username": "bob", "email": ""}})
    check(line == 'err "Invite error: code: \'Client specified an invalid argument\', '
                  'message: \\"You can\'t select both\\""', "invitation naming both: %r" % line)

    ok, r = ipc.call("create_workspace", {"token": token, "name": "Team"})
    check((ok, r) == (True, {"status": "ok"}), "create_workspace: %r" % ((ok, r),))
    line = ipc.raw("get_and_sync_dashboard", {"token": token})
    check(line.startswith('ok {"id":null,"dashboardUrl":"%s/","dashboardName":' % address),
          "get_and_sync_dashboard answers the record in its key order: %r" % line[:200])
    online = json.loads(line[3:]) if line.startswith("ok ") else {}
    names = [w.get("name") for w in online.get("state", {}).get("workspaces", [])]
    check("Team" in names, "the snapshot lists the workspace: %r" % names)
    check(isinstance(online.get("dashboardName"), str) and online.get("dashboardName"),
          "the dashboard's name is taken from its information: %r" % online.get("dashboardName"))
    ok, snapshot = ipc.call("get_available_resources", {"token": token})
    check(ok and snapshot == online.get("state"), "get_available_resources gives the same snapshot")

    # An account that holds no workspace can go (ann must keep hers).
    ok, _ = ipc.call("register", {"registerObj": {"username": "dee", "password": "second secret 2",
                                                  "fullName": "Dee D", "email": "dee@example.com"}})
    check(ok, "register dee")
    ok, dee = ipc.call("login", {"loginObj": {"username": "dee", "password": "second secret 2"}})
    check(ok, "login dee: %r" % dee)
    line = ipc.raw("delete_user", {"token": dee})
    check(line == 'ok {"status":"user_deleted"}', "delete_user: %r" % line)
    ok, r = ipc.call("login", {"loginObj": {"username": "dee", "password": "second secret 2"}})
    check(not ok, "the deleted account no longer logs in: %r" % r)

    # The dashboard is gone: the stored row answers, with its id.
    stop_server()
    line = ipc.raw("get_and_sync_dashboard", {})
    check(line.startswith('ok {"id":"dashboard_synced_state:'), "offline answer: %r" % line[:200])
    offline = json.loads(line[3:]) if line.startswith("ok ") else {}
    offline["id"] = None
    check(offline == online, "the offline answer is the stored online one")


def main():
    shutil.rmtree(wa.TMP, ignore_errors=True)
    os.makedirs(wa.TMP)
    data = os.path.join(wa.TMP, "server")
    log = open(os.path.join(wa.TMP, "server.log"), "wb")
    server = subprocess.Popen([wa.BINARY, "--listen", "127.0.0.1:0", "--data-dir", data], stdout=subprocess.PIPE,
                              stderr=log)

    def stop_server():
        server.terminate()
        server.wait(10)

    ipc = None
    try:
        m = re.match(r"listening (\d+)", server.stdout.readline().decode())
        if not m:
            raise SystemExit("server did not start")
        ipc = Ipc(os.path.join(wa.TMP, "client"), open(os.path.join(wa.TMP, "olv-ipc.log"), "wb"))
        run(ipc, int(m.group(1)), stop_server)
        ipc.close()
    finally:
        if ipc is not None and ipc.proc.poll() is None:
            ipc.proc.kill()
        if server.poll() is None:
            stop_server()
    if wa.FAILURES:
        sys.exit(1)
    print("all %d checks passed" % wa.CHECKS[0])


if __name__ == "__main__":
    main()
