"""The dashboard commands through olv-ipc against olv-dashboard-dev.

  dashboard_end_to_end.py SERVER PB2_DIR TMP_DIR OLV_IPC

Starts the server on 127.0.0.1:0 with a private data folder, registers a user
with python3-grpcio, then drives one olv-ipc process line by line: a
workspace, its storage endpoint, a 20 MB upload that the listing shows
complete with its size, the refused permission update, and a model added and
linked to the workspace's "General" group that the resource snapshot shows
with the entry as sent. Prints one line per failed check and exits 1 when any
failed.
"""
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "olv-dashboard-dev", "tests"))
import workspaces_acceptance as wa  # noqa: E402  (reads SERVER PB2_DIR TMP_DIR from argv)
from workspaces_acceptance import check  # noqa: E402

OLV_IPC = sys.argv[4]
TWENTY_MB = 20 * 1000 * 1000


class Ipc:
    """One olv-ipc `run` process; each command answers one "ok"/"err" line,
    followed by the events it emitted."""

    def __init__(self, data, log):
        self.proc = subprocess.Popen([OLV_IPC, "--data-dir", data, "run"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=log)
        self.events = []

    def call(self, name, args):
        self.proc.stdin.write(("%s %s\n" % (name, json.dumps(args))).encode())
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline().decode()
            if not line:
                raise SystemExit("olv-ipc ended during %s" % name)
            if line.startswith("event "):
                self.events.append(line.rstrip("\n"))
                continue
            m = re.match(r"(ok|err) (.*)", line)
            if m:
                return m.group(1) == "ok", json.loads(m.group(2))

    def close(self):
        self.proc.stdin.close()
        # Events of the last command follow its answer.
        for line in self.proc.stdout.read().decode().splitlines():
            if line.startswith("event "):
                self.events.append(line)
        self.proc.wait(60)


def find(items, name):
    return next((i for i in items if i.get("name") == name), None)


def run(ipc, token, tmp):
    ok, r = ipc.call("init_client", {"dashboardUrl": "http://127.0.0.1:%d" % PORT[0]})
    check(ok, "init_client: %r" % r)
    ok, r = ipc.call("create_workspace", {"token": token, "name": "\u3000 Team E2E\u2003"})
    check((ok, r) == (True, {"status": "ok"}), "create_workspace: %r" % ((ok, r),))
    ok, snapshot = ipc.call("get_available_resources", {"token": token})
    check(ok, "get_available_resources: %r" % snapshot)
    team = find(snapshot.get("workspaces", []) if ok else [], "Team E2E")
    check(team is not None, "the trimmed workspace is listed: %r" % snapshot)
    if team is None:
        return
    general = find(team.get("groups", []), "General")
    check(general is not None, "the workspace has its General group: %r" % team.get("groups"))

    # Files: a local storage endpoint, then 20 MB through the upload loop.
    ok, r = ipc.call("create_artifact_endpoint", {"token": token, "payload": [
        team["id"], "local", "Local storage", None, "", "", "", False, "artifacts", None, None, True]})
    check(ok and r.get("status") == "ok" and r.get("createdId"), "create_artifact_endpoint: %r" % r)
    path = os.path.join(tmp, "twenty.bin")
    with open(path, "wb") as f:
        block = bytes(range(256)) * 4096
        for _ in range(TWENTY_MB // len(block)):
            f.write(block)
        f.write(block[:TWENTY_MB % len(block)])
    ok, up = ipc.call("upload_workspace_file_from_path", {"filePath": path, "filename": "twenty.bin",
                                                          "workspaceId": team["id"], "token": token,
                                                          "eventTag": "e2e"})
    check(ok and up.get("isComplete") is True and up.get("bytesReceived") == TWENTY_MB, "upload: %r" % up)
    ok, listing = ipc.call("list_workspace_files", {"token": token, "workspaceId": team["id"], "recursive": True})
    files = listing if isinstance(listing, list) else listing.get("files", []) if isinstance(listing, dict) else []
    entry = find(files, "twenty.bin")
    check(ok and entry is not None and entry.get("fileSize") == TWENTY_MB
          and entry.get("artifactId") == up.get("artifactId"),
          "the upload is listed with its size and artifact: %r" % ((ok, listing),))
    ok, artifacts = ipc.call("list_artifacts", {"token": token, "workspaceId": team["id"]})
    items = artifacts if isinstance(artifacts, list) else artifacts.get("artifacts", []) \
        if isinstance(artifacts, dict) else []
    artifact = next((a for a in items if a.get("id") == up.get("artifactId")), None)
    check(ok and artifact is not None and artifact.get("isComplete") is True
          and artifact.get("uploadedSize") == TWENTY_MB, "its artifact is complete: %r" % ((ok, artifacts),))
    if entry is not None:
        stored = os.path.join(WORLD[0].data, "dashboard_artifacts", *up.get("objectKey", "").split("/"))
        with open(path, "rb") as a, open(stored, "rb") as b:
            check(a.read() == b.read(), "the stored object holds the bytes of the file")
        ok, r = ipc.call("update_workspace_file_permissions", {"token": token, "workspaceId": team["id"],
                                                               "fileId": entry["id"], "permissions": 7})
        check((ok, r) == (False, {
            "message": "code: 'The system is not in a state required for the operation's execution', message: "
                       "\"Workspace file bitmask permissions have been replaced by filesystem sandbox grants\"",
            "status": "update_workspace_file_permissions_error"}), "permissions answer the status 9 text: %r" % r)

    # Resources: a model added to the workspace, linked to General, seen in the snapshot.
    url = "HTTPS://Example.ORG:443/a/../m.gguf"
    entry_arg = {"normalHttp": {"url": url, "outputFile": "m.gguf", "autoDownload": True}}
    ok, r = ipc.call("add_model", {"token": token, "workspaceId": team["id"], "name": "Tiny", "groupIds": [],
                                   "modelType": ["chatLlm"], "downloadEntry": entry_arg,
                                   "extraConfig": {"b": 1, "a": [True, None]}, "location": "local",
                                   "safetyLevel": "medium"})
    check(ok and r.get("status") == "ok" and r.get("modelId"), "add_model: %r" % ((ok, r),))
    model_id = r.get("modelId") if ok else ""
    if general is not None and model_id:
        ok, r = ipc.call("link_model", {"token": token, "workspaceId": team["id"], "groupId": general["id"],
                                        "modelId": model_id})
        check(ok, "link_model: %r" % r)
    ok, snapshot = ipc.call("get_available_resources", {"token": token})
    team = find(snapshot.get("workspaces", []) if ok else [], "Team E2E") or {}
    general = find(team.get("groups", []), "General") or {}
    model = find(general.get("models", []), "Tiny")
    check(model is not None, "the model is listed in General: %r" % general)
    if model is not None:
        check(model.get("id") == model_id, "the listed model has the id add_model answered: %r" % model)
        text = json.dumps(model)
        check("https://example.org/m.gguf" in text and "m.gguf" in text and url not in text,
              "the listed entry is the one sent, URL normalised: %r" % model)


PORT = [0]
WORLD = [None]


def start_server(tmp):
    """olv-dashboard-dev on 127.0.0.1:0 with a fresh private data folder below
    `tmp`: (process, port, data folder)."""
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    data = os.path.join(tmp, "server")
    log = open(os.path.join(tmp, "server.log"), "wb")
    server = subprocess.Popen([wa.BINARY, "--listen", "127.0.0.1:0", "--data-dir", data], stdout=subprocess.PIPE,
                              stderr=log)
    m = re.match(r"listening (\d+)", server.stdout.readline().decode())
    if not m:
        server.kill()
        raise SystemExit("server did not start")
    return server, int(m.group(1)), data


def main():
    server, PORT[0], data = start_server(wa.TMP)
    ipc = None
    try:
        WORLD[0] = wa.World(wa.Client(PORT[0]), data)
        WORLD[0].user("alice")
        ipc = Ipc(os.path.join(wa.TMP, "client"), open(os.path.join(wa.TMP, "olv-ipc.log"), "wb"))
        run(ipc, WORLD[0].tokens["alice"], wa.TMP)
        ipc.close()
        progress = [e for e in ipc.events if e.startswith("event onUploadProgress_e2e ")]
        check(progress[-1:] == ["event onUploadProgress_e2e 100"] and len(progress) >= 3,
              "upload progress ends at 100: %r" % progress)
    finally:
        if ipc is not None and ipc.proc.poll() is None:
            ipc.proc.kill()
        server.terminate()
        server.wait(10)
    if wa.FAILURES:
        sys.exit(1)
    print("all %d checks passed" % wa.CHECKS[0])


if __name__ == "__main__":
    main()
