"""Extensions' workspace files through olv-ipc against olv-dashboard-dev.

  extension_files_end_to_end.py SERVER PB2_DIR TMP_DIR OLV_IPC

Starts the server on 127.0.0.1:0 with a private data folder; alice (the
workspace's full administrator) adds a local storage endpoint and two
extensions, "x" (linked to the General group, which gives it its folder
grant) and "y"; bob joins as a plain member. One olv-ipc process with both
extensions installed connects and synchronises, then x, through
extension_invoke, uploads "hello" to /extension/docs/2024/a.txt, lists,
reads it back through the artifact file server, hands out a link and deletes
it; y's file stays out of x's reach; bob reaches x's folder through the
extension's grant alone. On the server every entry lies below
"/extensions/<the dashboard's id of x>". Prints one line per failed check and
exits 1 when any failed.
"""
import json
import os
import sys
import urllib.request

import dashboard_end_to_end as e2e  # noqa: E402  (reads the same argv)
from dashboard_end_to_end import Ipc  # noqa: E402

wa = e2e.wa
pb = wa.pb
check = wa.check
PROGRESS = "event extension-filesystem-upload-progress "


def install_extension(data, ext_id):
    folder = os.path.join(data, "extensions", ext_id)
    os.makedirs(folder)
    with open(os.path.join(folder, "extension.json"), "w") as f:
        json.dump({"id": ext_id, "name": ext_id.upper(), "version": "1.0", "entry": "index.html",
                   "permissions": ["filesystem_read", "filesystem_write", "filesystem_delete"]}, f)
    with open(os.path.join(folder, "index.html"), "w") as f:
        f.write("<!doctype html>")


def invoke(ipc, ext_id, token, command, args):
    return ipc.call("extension_invoke", {"extensionId": ext_id, "dashboardToken": token, "command": command,
                                         "args": args})


def server_entries(w, team, prefix):
    """The server's own listing below `prefix`, as alice sees it: path -> entry."""
    r = w.ok("alice", "ListWorkspaceFiles", pb.ListWorkspaceFilesObj(workspace_id=team, path_prefix=prefix,
                                                                     recursive=True),
             pb.ListWorkspaceFilesReply)
    return {f.path: f for f in r.files} if r else {}


def run(w, ipc, data):
    w.user("alice")
    w.user("bob")
    alice, bob = w.tokens["alice"], w.tokens["bob"]
    r = w.ok("alice", "AddWorkspace", pb.AddWorkspaceObj(name="Files"), pb.ObjectAddedReply)
    team = r.created_id if r else ""
    w.ok("alice", "CreateArtifactEndpoint", pb.CreateArtifactEndpointObj(
        workspace_id=team, name="Local storage", provider="local", key_prefix="artifacts", set_active=True),
         pb.ObjectAddedReply)
    dash = {}
    for ext_id in ("x", "y"):
        r = w.ok("alice", "AddExtension", pb.AddExtensionObj(workspace_id=team, extension=pb.ExtensionObject(
            name=ext_id.upper(), extension_id=ext_id, version="1.0")), pb.ObjectAddedReply)
        dash[ext_id] = r.created_id if r else ""
    check(dash["x"] not in ("", "x"), "the dashboard names x by an id of its own: %r" % dash)
    ws = wa.workspace_of(w.snapshot("alice"), team)
    general = next((g.id for g in ws.groups if g.name == "General"), "") if ws else ""
    w.ok("alice", "LinkExtension", pb.LinkExtensionObj(workspace_id=team, group_id=general,
                                                       dashboard_extension_id=dash["x"]))
    w.join("alice", "bob", team)
    x_root = "/extensions/" + dash["x"]

    ok, r = ipc.call("init_client", {"dashboardUrl": "http://127.0.0.1:%d" % e2e.PORT[0]})
    check(ok, "init_client: %r" % r)
    ok, r = ipc.call("get_and_sync_dashboard", {"token": alice})
    check(ok, "get_and_sync_dashboard: %r" % r)

    # Upload: folders created one level at a time, all in x's scope on the server.
    ok, up = invoke(ipc, "x", alice, "uploadFile", {"workspaceId": team, "text": "hello",
                                                    "path": "/extension/docs/2024/a.txt"})
    check(ok and up.get("isComplete") is True and up.get("bytesReceived") == 5 and up.get("filename") == "a.txt",
          "upload of hello: %r" % up)
    stored = server_entries(w, team, "/extensions")
    want = {x_root + "/docs": ("folder", 0), x_root + "/docs/2024": ("folder", 0),
            x_root + "/docs/2024/a.txt": ("file", 5)}
    got = {p: (f.kind, f.file_size) for p, f in stored.items() if p.startswith(x_root + "/")}
    check(got == want, "the server holds the folders and the file below x's dashboard id: %r" % sorted(stored))
    check(all(f.extension_id == dash["x"] for p, f in stored.items() if p in want),
          "each entry is scoped to x's dashboard id: %r" % [(p, f.extension_id) for p, f in stored.items()])
    # The dashboard's id is random and may itself begin with "x": compare whole path segments.
    check(not any(p == "/extensions/x" or p.startswith("/extensions/x/") for p in stored),
          "nothing under the local id: %r" % sorted(stored))
    obj = os.path.join(data, "dashboard_artifacts", *up.get("objectKey", "?").split("/")) if ok else ""
    check(ok and os.path.isfile(obj) and open(obj, "rb").read() == b"hello", "the stored object holds hello")

    # Listing and reading back.
    ok, listing = invoke(ipc, "x", alice, "listDir", {"workspaceId": team, "path": "/extension/docs"})
    files = {f["path"]: f for f in listing.get("files", [])} if ok else {}
    check(sorted(files) == ["/extension/docs", "/extension/docs/2024", "/extension/docs/2024/a.txt"],
          "listDir /extension/docs: %r" % ((ok, listing),))
    a = files.get("/extension/docs/2024/a.txt", {})
    check(a.get("extensionId") == dash["x"] and a.get("fileSize") == 5 and a.get("canRead") is True,
          "the listed file: %r" % a)
    ok, got = invoke(ipc, "x", alice, "getFile", {"workspaceId": team, "path": "/extension/docs/2024/a.txt"})
    check(ok and got.get("text") == "hello" and got.get("fileId") == a.get("id") and got.get("fileSize") == 5,
          "getFile: %r" % got)
    ok, link = invoke(ipc, "x", alice, "getDownloadLinkFile", {"workspaceId": team, "fileId": a.get("id", "")})
    check(ok and link.get("filename") == "a.txt" and link.get("downloadUrl", "").startswith("http://127.0.0.1:"),
          "getDownloadLinkFile: %r" % link)
    if ok:
        with urllib.request.urlopen(link["downloadUrl"], timeout=30) as body:
            check(body.read() == b"hello", "the link serves the file's bytes")

    # Another extension's file: listed for y, refused to x before any link or deletion.
    ok, r = invoke(ipc, "y", alice, "uploadFile", {"workspaceId": team, "text": "secret", "filename": "s.txt"})
    check(ok, "y's upload: %r" % r)
    ok, listing = invoke(ipc, "y", alice, "listDir", {"workspaceId": team, "path": "/extension"})
    theirs = next((f for f in listing.get("files", []) if f["path"] == "/extension/s.txt"), {}) if ok else {}
    check(theirs.get("extensionId") == dash["y"], "y sees its file in its own folder: %r" % ((ok, listing),))
    refusal = "workspace file id not found in the extension's folder: %s" % theirs.get("id")
    for command in ("getFile", "getDownloadLinkFile", "deleteFile"):
        got = invoke(ipc, "x", alice, command, {"workspaceId": team, "fileId": theirs.get("id", "")})
        check(got == (False, refusal), "x's %s of y's file: %r" % (command, got))
    check("/extensions/%s/s.txt" % dash["y"] in server_entries(w, team, "/extensions"), "y's file is still there")

    # bob holds no grant of his own: x's folder is open to him through x's grant.
    ok, r = invoke(ipc, "x", bob, "uploadFile", {"workspaceId": team, "text": "from bob",
                                                 "path": "/extension/notes/b.txt"})
    check(ok and r.get("isComplete") is True, "bob's upload through x: %r" % r)
    ok, listing = invoke(ipc, "x", bob, "listDir", {"workspaceId": team, "path": "/extension/notes"})
    check(ok and [f["path"] for f in listing.get("files", [])] == ["/extension/notes", "/extension/notes/b.txt"],
          "bob lists x's notes: %r" % ((ok, listing),))
    got = invoke(ipc, "y", bob, "uploadFile", {"workspaceId": team, "text": "t", "filename": "t.txt"})
    check(not got[0] and "Cannot upload to this path" in str(got[1]),
          "y, granted nothing, uploads nothing for bob: %r" % (got,))

    # Deletion.
    ok, r = invoke(ipc, "x", alice, "deleteFile", {"workspaceId": team, "path": "/extension/docs/2024/a.txt"})
    check(ok and r.get("status") == "ok", "deleteFile: %r" % r)
    ok, listing = invoke(ipc, "x", alice, "listDir", {"workspaceId": team, "path": "/extension/docs"})
    check(ok and [f["path"] for f in listing.get("files", [])] == ["/extension/docs", "/extension/docs/2024"],
          "the file is gone from the listing: %r" % ((ok, listing),))
    check(obj != "" and not os.path.exists(obj), "its stored object is gone")
    got = invoke(ipc, "x", alice, "getFile", {"workspaceId": team, "path": "/extension/docs/2024/a.txt"})
    check(got == (False, "workspace file not found at path: %s/docs/2024/a.txt" % x_root), "getFile after: %r" % (got,))


def main():
    server, e2e.PORT[0], data = e2e.start_server(wa.TMP)
    ipc = None
    try:
        world = wa.World(wa.Client(e2e.PORT[0]), data)
        client = os.path.join(wa.TMP, "client")
        for ext_id in ("x", "y"):
            install_extension(client, ext_id)
        ipc = Ipc(client, open(os.path.join(wa.TMP, "olv-ipc.log"), "wb"))
        run(world, ipc, data)
        ipc.close()
        first = [json.loads(e[len(PROGRESS):]) for e in ipc.events if e.startswith(PROGRESS)][:2]
        check([(e.get("status"), e.get("extensionId"), e.get("filename")) for e in first] ==
              [("started", "x", "a.txt"), ("complete", "x", "a.txt")], "x's upload events: %r" % first)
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
