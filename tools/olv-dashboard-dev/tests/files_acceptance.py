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


def run(w):
    w.user("alice")
    w.user("bob")
    r = w.ok("alice", "AddWorkspace", pb.AddWorkspaceObj(name="Team"), pb.ObjectAddedReply)
    team = r.created_id if r else ""
    w.join("alice", "bob", team)
    folders_and_grants(w, team)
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
