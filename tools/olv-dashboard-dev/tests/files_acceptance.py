"""Workspace files, sandbox grants and uploads of the dashboard server,
checked from outside with python3-grpcio.

  files_acceptance.py BINARY PB2_DIR TMP_DIR

Starts olv-dashboard-dev, registers users and works on one workspace's file
tree through the service; reads the database with sqlite3 where a stored form
matters. Prints one line per failed check and exits 1 when any failed.
"""
import os
import re
import shutil
import subprocess
import sys
import threading
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workspaces_acceptance as wa  # noqa: E402  (shares the client, the users and the checks)
from workspaces_acceptance import check, pb  # noqa: E402

BINARY, TMP = wa.BINARY, wa.TMP
BAD_NAME = "File and folder names cannot be empty, traversal segments, or contain separators"


def listing(w, who, **fields):
    r = w.ok(who, "ListWorkspaceFiles", pb.ListWorkspaceFilesObj(**fields), pb.ListWorkspaceFilesReply)
    return list(r.files) if r else []


def folders_and_grants(w, team):
    bob = w.ids["bob"]
    r = w.ok("alice", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="  docs  "),
             pb.ObjectAddedReply)
    docs = r.created_id if r else ""
    check(r is not None and (r.result, r.status) == ("ok", "success"), "folder reply %r" % r)
    check([f.path for f in listing(w, "alice", workspace_id=team)] == ["/docs"], "the folder lists as /docs")
    w.refused("alice", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="a/b"),
              (3, BAD_NAME), pb.ObjectAddedReply)
    w.refused("alice", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="docs"),
              (6, "A file or folder already exists at that path"), pb.ObjectAddedReply)

    results = []

    def create():
        results.append(w.call("alice", "CreateWorkspaceFolder",
                              pb.CreateWorkspaceFolderObj(workspace_id=team, name="race"), pb.ObjectAddedReply)[0])
    threads = [threading.Thread(target=create) for _ in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(sorted(results) == [0] + [6] * 19, "20 concurrent creations, one success: %r" % sorted(results))

    # Extension scope and its synthetic ancestors.
    w.ok("alice", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="n", extension_id="e"),
         pb.ObjectAddedReply)
    scoped = [f for f in listing(w, "alice", workspace_id=team) if f.path.startswith("/extensions")]
    check([(f.id if f.kind == "folder" and f.id.startswith("synthetic") else f.path) for f in scoped] ==
          ["/extensions/e/n", "synthetic-folder:/extensions", "synthetic-folder:/extensions/e"],
          "extension folder and its synthetic ancestors: %r" % [f.id for f in scoped])
    if len(scoped) == 3:
        check(scoped[2].extension_id == "e" and scoped[2].can_read and not scoped[2].can_write
              and not scoped[2].can_delete, "the synthetic /extensions/e is read only, extension e")

    # Grants.
    add = pb.AddFilesystemSandboxGrantObj
    w.refused("alice", "AddFilesystemSandboxGrant", add(workspace_id=team, subject_type="user", subject_id=bob,
                                                        path_prefix="/docs/", access="read"),
              (3, "Filesystem paths must not have a trailing slash"), pb.ObjectAddedReply)
    w.refused("alice", "AddFilesystemSandboxGrant", add(workspace_id=team, subject_type="user", subject_id=bob,
                                                        path_prefix="/docs", access="write"),
              (3, "access must be read or read_write"), pb.ObjectAddedReply)
    w.refused("bob", "AddFilesystemSandboxGrant", add(workspace_id=team, subject_type="user", subject_id=bob,
                                                      path_prefix="/docs", access="read"),
              (7, "Missing permission: manage_workspace"), pb.ObjectAddedReply)
    grants = []
    for prefix, access in (("/", "read"), ("/docs", "read_write")):
        r = w.ok("alice", "AddFilesystemSandboxGrant", add(workspace_id=team, subject_type="user", subject_id=bob,
                                                           path_prefix=prefix, access=access), pb.ObjectAddedReply)
        grants.append(r.created_id if r else "")
    w.refused("bob", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="top"),
              (7, "Cannot create a folder at this path"), pb.ObjectAddedReply)
    r = w.ok("bob", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="sub", parent_id=docs),
             pb.ObjectAddedReply)
    sub = r.created_id if r else ""
    seen = {f.path: (f.can_read, f.can_write) for f in listing(w, "bob", workspace_id=team)}
    check(seen.get("/docs/sub") == (True, True) and seen.get("/race") == (True, False), "bob's rights: %r" % seen)
    for g in grants:
        w.ok("alice", "DeleteFilesystemSandboxGrant", pb.DeleteFilesystemSandboxGrantObj(workspace_id=team, grant_id=g))
    check(listing(w, "bob", workspace_id=team) == [], "without grants bob lists nothing")

    w.ok("alice", "RenameWorkspaceFile", pb.RenameWorkspaceFileObj(workspace_id=team, file_id=docs, new_name="papers"))
    paths = {f.id: f.path for f in listing(w, "alice", workspace_id=team)}
    check(paths.get(docs) == "/papers" and paths.get(sub) == "/papers/sub", "rename moves the subfolder: %r" % paths)
    w.refused("alice", "MoveWorkspaceFile", pb.MoveWorkspaceFileObj(workspace_id=team, file_id=docs, new_parent_id=sub),
              (9, "A folder cannot be moved into itself or one of its subfolders"))
    return docs, sub


def chunk(w, who, upload_id, data, index, offset):
    return w.call(who, "UploadChunk", pb.UploadChunkObj(upload_id=upload_id, chunk_data=data, chunk_index=index,
                                                        offset=offset), pb.UploadChunkReply)


def object_path(w, key):
    return os.path.join(w.data, "dashboard_artifacts", *key.split("/"))


def uploads(w, team, docs):
    alice = w.ids["alice"]
    w.ok("alice", "CreateArtifactEndpoint", pb.CreateArtifactEndpointObj(
        workspace_id=team, name="Local storage", provider="local", key_prefix="artifacts", set_active=True),
         pb.ObjectAddedReply)
    r = w.ok("alice", "InitWorkspaceFileUpload", pb.InitWorkspaceFileUploadObj(
        filename="My Report.pdf", file_size=10, workspace_id=team, parent_id=docs, content_type="application/pdf"),
             pb.InitUploadReply)
    if r is None:
        return
    check((r.result, r.status) == ("ok", "upload initialized"), "init reply %r" % r)
    m = re.fullmatch(r"artifacts/%s/%s/([0-9a-f-]{36})/My_Report\.pdf" % (re.escape(team), re.escape(alice)),
                     r.object_key)
    check(m is not None and m.group(1) == r.upload_id, "object key %r" % r.object_key)
    files = {f.name: f for f in listing(w, "alice", workspace_id=team)}
    file_id = files["My Report.pdf"].id if "My Report.pdf" in files else ""
    check(file_id != "" and files["My Report.pdf"].artifact_id == r.artifact_id, "the new entry names its artifact")
    link = pb.CreateWorkspaceFileDownloadLinkObj(workspace_id=team, file_id=file_id)
    w.refused("alice", "CreateWorkspaceFileDownloadLink", link, (9, "File upload is not complete"),
              pb.CreateArtifactDownloadLinkReply)

    code, first = chunk(w, "alice", r.upload_id, b"hello", 0, 0)
    check(code == 0 and (first.status, first.bytes_received, first.is_complete) == ("chunk uploaded", 5, False),
          "first chunk %r" % ((code, first),))
    check(chunk(w, "alice", r.upload_id, b"hello", 0, 0) == (3, "Unexpected chunk offset 0, expected 5"),
          "the same chunk twice is refused")
    check(chunk(w, "alice", r.upload_id, b"world", 0, 5) == (3, "Unexpected chunk index 0, expected 1"),
          "a repeated index is refused")
    check(chunk(w, "bob", r.upload_id, b"world", 1, 5) == (5, "Upload not found or not authorized"),
          "another user's chunk")
    code, last = chunk(w, "alice", r.upload_id, b"world", 1, 5)
    check(code == 0 and (last.status, last.bytes_received, last.is_complete) == ("upload complete", 10, True),
          "last chunk %r" % ((code, last),))
    stored = object_path(w, r.object_key)
    check(os.path.isfile(stored) and open(stored, "rb").read() == b"helloworld", "the object holds the bytes sent")
    code, reply = w.call("alice", "CreateWorkspaceFileDownloadLink", link, pb.CreateArtifactDownloadLinkReply)
    check(code == 0, "download link %r" % ((code, reply),))
    if code == 0:
        check(reply.download_url.endswith("/" + urllib.parse.quote(r.object_key, safe="/-._")),
              "link %r ends in the encoded key" % reply.download_url)
        check((reply.filename, reply.file_size, reply.content_type) == ("My Report.pdf", 10, "application/pdf"),
              "link reply %r" % reply)
        try:
            body = urllib.request.urlopen(reply.download_url, timeout=30).read()
        except OSError as e:
            body = repr(e).encode()
        check(body == b"helloworld", "GET of the link: %r" % body[:100])

    # Replacement: the file takes the new artifact, the old object goes.
    rr = w.ok("alice", "InitWorkspaceFileReplacement", pb.InitWorkspaceFileReplacementObj(
        workspace_id=team, file_id=file_id, filename="v2.txt", file_size=3, content_type="text/plain"),
              pb.InitUploadReply)
    if rr:
        check(rr.status == "replacement upload initialized", "replacement reply %r" % rr)
        code, done = chunk(w, "alice", rr.upload_id, b"new", 0, 0)
        check(code == 0 and done.status == "upload complete", "replacement chunk %r" % ((code, done),))
        after = {f.id: f for f in listing(w, "alice", workspace_id=team)}.get(file_id)
        check(after is not None and after.artifact_id == rr.artifact_id and after.file_size == 3
              and after.name == "My Report.pdf", "the file holds the new content: %r" % after)
        check(not os.path.exists(stored), "the old object file is gone")
        check(open(object_path(w, rr.object_key), "rb").read() == b"new", "the new object holds its bytes")
        stored = object_path(w, rr.object_key)
    w.refused("alice", "InitWorkspaceFileReplacement", pb.InitWorkspaceFileReplacementObj(
        workspace_id=team, file_id=docs, filename="x", file_size=1), (9, "Only files can be replaced"),
              pb.InitUploadReply)

    # Deletion: without recursive a folder with content stays; with it, all goes.
    w.refused("alice", "DeleteWorkspaceFile", pb.DeleteWorkspaceFileObj(workspace_id=team, file_id=docs),
              (9, "Folder must be empty before deletion"))
    w.ok("alice", "DeleteWorkspaceFile", pb.DeleteWorkspaceFileObj(workspace_id=team, file_id=docs, recursive=True))
    left = [f.path for f in listing(w, "alice", workspace_id=team)]
    check(not any(p.startswith("/papers") for p in left), "the folder and its entries are gone: %r" % left)
    check(not os.path.exists(stored), "the object file is gone")
    check(wa.get_doc(w.data, "artifact", rr.artifact_id if rr else "") is None, "the artifact record is gone")


def run(w):
    w.user("alice")
    w.user("bob")
    r = w.ok("alice", "AddWorkspace", pb.AddWorkspaceObj(name="Team"), pb.ObjectAddedReply)
    team = r.created_id if r else ""
    w.join("alice", "bob", team)
    docs, _ = folders_and_grants(w, team)
    uploads(w, team, docs)
    w.refused("alice", "UpdateWorkspaceFilePermissions",
              pb.UpdateWorkspaceFilePermissionsObj(workspace_id=team, file_id="x", permissions=7),
              (9, "Workspace file bitmask permissions have been replaced by filesystem sandbox grants"))


def main():
    shutil.rmtree(TMP, ignore_errors=True)
    os.makedirs(TMP)
    data = os.path.join(TMP, "data")
    log = open(os.path.join(TMP, "server.log"), "wb")
    proc = subprocess.Popen([BINARY, "--listen", "127.0.0.1:0", "--data-dir", data],
                            stdout=subprocess.PIPE, stderr=log)
    try:
        line = proc.stdout.readline().decode()
        m = re.match(r"listening (\d+)", line)
        if not m:
            raise SystemExit("server did not start: %r" % line)
        run(wa.World(wa.Client(int(m.group(1))), data))
    finally:
        proc.terminate()
        proc.wait(10)
    if wa.FAILURES:
        sys.exit(1)
    print("all %d checks passed" % wa.CHECKS[0])


if __name__ == "__main__":
    main()
