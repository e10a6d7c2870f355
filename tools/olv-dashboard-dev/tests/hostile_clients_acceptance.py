"""The dashboard server against hostile and concurrent clients, checked from
outside with python3-grpcio.

  hostile_clients_acceptance.py BINARY PB2_DIR TMP_DIR

Starts olv-dashboard-dev and, through the service:
- sends inputs over the server's bounds (metadata, names, paths, depth,
  declared sizes) and checks each refusal and that nothing was stored;
- removes a member while his uploads are open, lets another member try to
  put him back into a group, and checks what he can still reach;
- stops the server, leaves a finished upload in the state a kill between the
  local storage's final rename and the record write leaves it, starts the
  server again and finishes the upload with an empty chunk;
- runs pairs of tree changes at once (a move against the opposite move, a
  recursive deletion, rename or move against a creation below), then checks
  the whole stored tree;
- kills the server (SIGKILL) ten times under clients that open uploads and
  send chunks, and checks after each restart that the upload area holds
  only files that open uploads name, one of which then completes.
No error text may carry a path of the server. Prints one line per failed
check and exits 1 when any failed.
"""
import os
import re
import shutil
import subprocess
import sys
import threading
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workspaces_acceptance as wa  # noqa: E402  (shares the client, the users and the checks)
from workspaces_acceptance import check, pb  # noqa: E402
from stored_docs import all_docs, get_doc, put_doc  # noqa: E402

BINARY, TMP = wa.BINARY, wa.TMP
DATA = os.path.join(TMP, "data")
UPLOADS = os.path.join(DATA, "dashboard_artifacts", ".uploads")
ROUNDS = 40
ERROR_TEXTS = []


class RecordingClient(wa.Client):
    """Keeps every error text the server answers."""

    def call(self, name, request, reply_type, token=None):
        code, r = super().call(name, request, reply_type, token)
        if code != 0:
            ERROR_TEXTS.append((name, r))
        return code, r


class Server:
    def __init__(self):
        self.key_file = os.path.join(TMP, "jwt.key")
        with open(self.key_file, "wb") as f:
            f.write(os.urandom(32))
        self.proc = None

    def start(self):
        log = open(os.path.join(TMP, "server.log"), "ab")
        self.proc = subprocess.Popen([BINARY, "--listen", "127.0.0.1:0", "--data-dir", DATA,
                                      "--jwt-key-file", self.key_file], stdout=subprocess.PIPE, stderr=log)
        line = self.proc.stdout.readline().decode()
        m = re.match(r"listening (\d+)", line)
        if not m:
            raise SystemExit("server did not start: %r" % line)
        return RecordingClient(int(m.group(1)))

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(30)
            self.proc = None

    def kill(self):
        """Ends the server at once, whatever it is doing (SIGKILL)."""
        if self.proc:
            self.proc.kill()
            self.proc.wait(30)
            self.proc = None


def listing(w, who, team, **fields):
    r = w.ok(who, "ListWorkspaceFiles", pb.ListWorkspaceFilesObj(workspace_id=team, **fields),
             pb.ListWorkspaceFilesReply)
    return list(r.files) if r else []


def folder(w, who, team, name, parent=None):
    r = w.ok(who, "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name=name, parent_id=parent),
             pb.ObjectAddedReply, what=name[:40])
    return r.created_id if r else ""


def grant(w, team, who, prefix, access, subject_type="user"):
    subject = w.ids[who] if subject_type == "user" else who
    r = w.ok("alice", "AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
        workspace_id=team, subject_type=subject_type, subject_id=subject, path_prefix=prefix, access=access),
             pb.ObjectAddedReply)
    return r.created_id if r else ""


def chunk(w, who, upload_id, data, index, offset):
    return w.call(who, "UploadChunk", pb.UploadChunkObj(upload_id=upload_id, chunk_data=data, chunk_index=index,
                                                        offset=offset), pb.UploadChunkReply)


def upload(w, who, team, name, size, parent=None, **fields):
    return w.ok(who, "InitWorkspaceFileUpload", pb.InitWorkspaceFileUploadObj(
        workspace_id=team, filename=name, file_size=size, parent_id=parent, **fields), pb.InitUploadReply, what=name)


def open_uploads():
    return sorted(os.listdir(UPLOADS)) if os.path.isdir(UPLOADS) else []


# Bounds ----------------------------------------------------------------------

def hostile_inputs(w, team, docs, doc_file):
    """One table of requests over a bound, each with its refusal (all status 3)."""
    entries = "Metadata cannot have more than 64 entries"
    size = "File size cannot be larger than 9223372036854775807 bytes"
    control_name = "File and folder names cannot contain control characters"
    long_name = "File and folder names cannot be longer than 255 bytes"
    up = pb.InitWorkspaceFileUploadObj
    rep = pb.InitWorkspaceFileReplacementObj
    art = pb.InitUploadObj
    many = {"k%d" % i: "v" for i in range(65)}
    huge = {"k%06d" % i: "v" for i in range(200000)}  # 2.6 MB of request, refused in linear time
    wide = {"k%02d" % i: "v" * 4096 for i in range(16)}  # 16 values at their bound: 64 KiB and a little more
    cases = [
        ("bob", "InitWorkspaceFileUpload", up(workspace_id=team, filename="m", file_size=1, metadata=many), entries),
        ("bob", "InitWorkspaceFileUpload", up(workspace_id=team, filename="m", file_size=1, metadata=huge), entries),
        ("bob", "InitWorkspaceFileUpload", up(workspace_id=team, filename="m", file_size=1, metadata={"k" * 257: ""}),
         "Metadata keys cannot be longer than 256 bytes"),
        ("bob", "InitWorkspaceFileUpload", up(workspace_id=team, filename="m", file_size=1, metadata={"k": "v" * 4097}),
         "Metadata values cannot be longer than 4096 bytes"),
        ("bob", "InitWorkspaceFileUpload", up(workspace_id=team, filename="m", file_size=1, metadata=wide),
         "Metadata cannot be larger than 65536 bytes in all"),
        ("bob", "InitWorkspaceFileReplacement", rep(workspace_id=team, file_id=doc_file, filename="m", file_size=1,
                                                    metadata=many), entries),
        ("alice", "InitUpload", art(workspace_id=team, filename="m", file_size=1, metadata=many), entries),
        ("bob", "InitWorkspaceFileUpload", up(workspace_id=team, filename="s", file_size=2**63), size),
        ("bob", "InitWorkspaceFileUpload", up(workspace_id=team, filename="s", file_size=2**64 - 1), size),
        ("bob", "InitWorkspaceFileReplacement", rep(workspace_id=team, file_id=doc_file, filename="s",
                                                    file_size=2**63), size),
        ("alice", "InitUpload", art(workspace_id=team, filename="s", file_size=2**63), size),
        ("bob", "InitWorkspaceFileUpload", up(workspace_id=team, filename="a\x00b", file_size=1), control_name),
        ("bob", "InitWorkspaceFileReplacement", rep(workspace_id=team, file_id=doc_file, filename="n" * 256,
                                                    file_size=1), long_name),
        ("bob", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="a\x00b"), control_name),
        ("bob", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="a\x1fb"), control_name),
        ("bob", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="a\x7fb"), control_name),
        ("bob", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="n" * 256), long_name),
        ("bob", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="n" * (1 << 20)),
         long_name),
        ("bob", "RenameWorkspaceFile", pb.RenameWorkspaceFileObj(workspace_id=team, file_id=docs, new_name="x\ny"),
         control_name),
        ("bob", "CreateFolder", pb.CreateFolderObj(workspace_id=team, path="/docs/" + "p" * 20000),
         "Filesystem paths cannot be longer than 4096 bytes"),
        ("bob", "CreateFolder", pb.CreateFolderObj(workspace_id=team, path="/docs/a\x01b"),
         "Filesystem paths cannot contain control characters"),
        ("alice", "AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
            workspace_id=team, subject_type="user", subject_id=w.ids["bob"], path_prefix="/d\x7f", access="read"),
         "Filesystem paths cannot contain control characters"),
    ]
    before_artifacts = len(all_docs(DATA, "artifact"))
    before_files = len(all_docs(DATA, "workspace_file"))
    for who, name, request, text in cases:
        reply_type = pb.ObjectAddedReply if name.startswith(("Create", "AddFile")) else (
            pb.InitUploadReply if name.startswith("Init") else pb.StandardReply)
        w.refused(who, name, request, (3, text), reply_type, what=text)
    check(len(all_docs(DATA, "artifact")) == before_artifacts, "no artifact stored by a refused call")
    check(len(all_docs(DATA, "workspace_file")) == before_files, "no entry stored by a refused call")
    check(open_uploads() == [], "nothing left in the upload area: %r" % open_uploads())

    # At the bounds: accepted.
    r = upload(w, "bob", team, "edge", 2**63 - 1, parent=docs, metadata={"k%02d" % i: "v" for i in range(64)})
    check(r is not None, "the largest size and 64 metadata entries are taken")
    folder(w, "bob", team, "n" * 255, docs)
    # Unicode forms stay as given: the composed and the decomposed name are two folders.
    folder(w, "bob", team, "caf\u00e9", docs)
    folder(w, "bob", team, "cafe\u0301", docs)
    names = sorted(f.name for f in listing(w, "bob", team, parent_id=docs) if f.name.startswith("caf"))
    check(names == ["cafe\u0301", "caf\u00e9"], "both forms stored byte for byte: %r" % names)
    r = w.ok("alice", "ListArtifacts", pb.ListArtifactsObj(workspace_id=team), pb.ListArtifactsReply)
    check(r is not None, "the workspace's artifacts still list")


def deepest_tree(w, team):
    """64 levels of 63-byte names: paths of 4096 bytes. One level more is refused."""
    parent = None
    ids = []
    for level in range(64):
        parent = folder(w, "alice", team, "%02d" % level + "d" * 61, parent)
        ids.append(parent)
    w.refused("alice", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="x", parent_id=parent),
              (3, "Filesystem paths cannot be longer than 4096 bytes"), pb.ObjectAddedReply)
    shallow = folder(w, "alice", team, "s")
    parent = shallow
    for level in range(63):
        parent = folder(w, "alice", team, "s", parent)
    w.refused("alice", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="s", parent_id=parent),
              (3, "Filesystem paths cannot be deeper than 64 levels"), pb.ObjectAddedReply)
    deep = [f for f in listing(w, "alice", team) if f.path.startswith("/00")]
    check(len(deep) == 64 and max(len(f.path) for f in deep) == 4096, "the deepest chain lists: %d" % len(deep))
    # A member whose only grant is the deepest folder sees it with its 63 ancestors as synthetic entries.
    grant(w, team, "carol", max((f.path for f in deep), key=len), "read")
    seen = listing(w, "carol", team)
    check(len(seen) == 64 and sum(f.id.startswith("synthetic-folder:") for f in seen) == 0,
          "the deepest folder and its ancestors (their own ids): %d" % len(seen))
    r = w.ok("carol", "ListDir", pb.ListDirObj(workspace_id=team, path="/"), pb.ListWorkspaceFilesReply)
    check(r is not None and len(r.files) == 64, "ListDir of the root shows the same")


# Removal ---------------------------------------------------------------------

def removal(w, team):
    """dave's user grant, open uploads and a group that will not take him back."""
    before = open_uploads()
    secret = folder(w, "alice", team, "secret")
    shared = folder(w, "alice", team, "shared")
    grant(w, team, "dave", "/secret", "read_write")
    a = upload(w, "alice", team, "doc.txt", 3, parent=secret)
    check(a is not None and chunk(w, "alice", a.upload_id, b"old", 0, 0)[0] == 0, "alice's file is complete")
    doc = [f.id for f in listing(w, "alice", team) if f.path == "/secret/doc.txt"]
    doc = doc[0] if doc else ""

    new = upload(w, "dave", team, "new.txt", 4, parent=secret)
    check(new is not None and chunk(w, "dave", new.upload_id, b"ne", 0, 0)[0] == 0, "dave's upload is under way")
    repl = w.ok("dave", "InitWorkspaceFileReplacement", pb.InitWorkspaceFileReplacementObj(
        workspace_id=team, file_id=doc, filename="doc.txt", file_size=3), pb.InitUploadReply)
    check(len(open_uploads()) >= 2, "two uploads are open")

    group = w.ok("alice", "AddGroup", pb.AddGroupObj(workspaceId=team, name="Helpers"), pb.ObjectAddedReply)
    group = group.created_id if group else ""
    grant(w, team, group, "/shared", "read", subject_type="group")
    w.ok("alice", "AddUserToGroup", pb.AddUserToGroupObj(workspace_id=team, group_id=group, user_id=w.ids["carol"]))
    w.ok("alice", "SetGroupMemberPermissions", pb.SetGroupMemberPermissionsObj(
        workspace_id=team, group_id=group, user_id=w.ids["carol"], permissions=["invite_users"]))

    w.ok("alice", "RemoveUserFromWorkspace", pb.RemoveUserFromWorkspaceObj(workspace_id=team, user_id=w.ids["dave"]))
    paths = [f.path for f in listing(w, "alice", team)]
    check("/secret/new.txt" not in paths, "the file dave was uploading is gone: %r" % [p for p in paths if "secret" in p])
    for r in (new, repl):
        if r:
            check(get_doc(DATA, "artifact", r.artifact_id) is None, "the open upload's artifact is gone")
            check(chunk(w, "dave", r.upload_id, b"xx", 1, 2 if r is new else 0) ==
                  (5, "Upload not found or not authorized"), "dave's chunk after the removal")
    check(open_uploads() == before, "the open uploads left the upload area: %r" % open_uploads())

    # A holder of the group key cannot put dave back into the group: he is no
    # member any more, and nothing of the workspace reaches him.
    w.refused("carol", "AddUserToGroup", pb.AddUserToGroupObj(workspace_id=team, group_id=group,
                                                              user_id=w.ids["dave"]),
              (3, "Only members of the workspace can be added to its groups"))
    seen = sorted(f.path for f in listing(w, "dave", team))
    check(seen == [], "dave sees nothing: %r" % seen)
    w.refused("dave", "CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="x", parent_id=secret),
              (7, "Cannot create a folder at this path"), pb.ObjectAddedReply)
    w.refused("dave", "CreateWorkspaceFileDownloadLink", pb.CreateWorkspaceFileDownloadLinkObj(
        workspace_id=team, file_id=doc), (7, "Workspace file is not visible to this user"),
              pb.CreateArtifactDownloadLinkReply)
    w.refused("dave", "InitWorkspaceFileReplacement", pb.InitWorkspaceFileReplacementObj(
        workspace_id=team, file_id=doc, filename="doc.txt", file_size=3),
              (7, "Cannot replace this workspace file"), pb.InitUploadReply)
    w.refused("dave", "InitWorkspaceFileUpload", pb.InitWorkspaceFileUploadObj(
        workspace_id=team, filename="y", file_size=1, parent_id=secret), (7, "Cannot upload to this path"),
              pb.InitUploadReply)

    # A member whose grant is withdrawn while uploading cannot complete; the
    # upload stays where it was, and completes once the grant is back.
    drop = folder(w, "alice", team, "drop")
    g = grant(w, team, "erin", "/drop", "read_write")
    e = upload(w, "erin", team, "e.txt", 4, parent=drop)
    check(e is not None and chunk(w, "erin", e.upload_id, b"ab", 0, 0)[0] == 0, "erin's first chunk")
    w.ok("alice", "UpdateFilesystemSandboxGrant", pb.UpdateFilesystemSandboxGrantObj(
        workspace_id=team, grant_id=g, access="read"))
    if e:
        check(chunk(w, "erin", e.upload_id, b"cd", 1, 2) == (7, "Cannot upload to this path"),
              "the completing chunk needs the right to write")
        stored = get_doc(DATA, "artifact", e.artifact_id) or {}
        check((stored.get("uploaded_size"), stored.get("is_complete")) == (2, False), "the upload stays open: %r" %
              ((stored.get("uploaded_size"), stored.get("is_complete")),))
        w.ok("alice", "UpdateFilesystemSandboxGrant", pb.UpdateFilesystemSandboxGrantObj(
            workspace_id=team, grant_id=g, access="read_write"))
        code, r = chunk(w, "erin", e.upload_id, b"cd", 1, 2)
        check(code == 0 and r.status == "upload complete", "completed with the grant back: %r" % ((code, r),))
    grant(w, team, "erin", "/secret", "read_write")
    er = w.ok("erin", "InitWorkspaceFileReplacement", pb.InitWorkspaceFileReplacementObj(
        workspace_id=team, file_id=doc, filename="doc.txt", file_size=3), pb.InitUploadReply)
    w.ok("alice", "RemoveUserFromWorkspace", pb.RemoveUserFromWorkspaceObj(workspace_id=team, user_id=w.ids["erin"]))
    if er:
        check(chunk(w, "erin", er.upload_id, b"new", 0, 0) == (5, "Upload not found or not authorized"),
              "a removed member's replacement does not complete")
    after = {f.path: f.artifact_id for f in listing(w, "alice", team)}
    check(a is not None and after.get("/secret/doc.txt") == a.artifact_id, "doc.txt keeps alice's content")
    check(open_uploads() == before, "nothing of erin's replacement is left: %r" % open_uploads())


# Restart ---------------------------------------------------------------------

def interrupted_completion(server, w, team):
    """A finished upload whose record was not written: the empty chunk completes it."""
    r = upload(w, "alice", team, "big.bin", 4)
    if r is None:
        return w
    check(chunk(w, "alice", r.upload_id, b"ab", 0, 0)[0] == 0, "first chunk")
    check(chunk(w, "alice", r.upload_id, b"cd", 1, 2)[0] == 0, "last chunk")
    server.stop()
    # What the kill leaves: the object renamed into place, the record as the
    # last chunk wrote it before completing (full, "uploading").
    doc = get_doc(DATA, "artifact", r.artifact_id)
    doc["is_complete"] = False
    doc["status"] = "uploading"
    put_doc(DATA, "artifact", r.artifact_id, doc)
    w.c = server.start()
    files = {f.path: f for f in listing(w, "alice", team)}
    file_id = files["/big.bin"].id if "/big.bin" in files else ""
    link = pb.CreateWorkspaceFileDownloadLinkObj(workspace_id=team, file_id=file_id)
    w.refused("alice", "CreateWorkspaceFileDownloadLink", link, (9, "File upload is not complete"),
              pb.CreateArtifactDownloadLinkReply)
    code, text = chunk(w, "alice", r.upload_id, b"more", 2, 4)
    check(code == 9 and DATA not in text, "a chunk with bytes cannot follow the finished object: %r" % ((code, text),))
    code, done = chunk(w, "alice", r.upload_id, b"", 2, 4)
    check(code == 0 and (done.status, done.is_complete, done.bytes_received) == ("upload complete", True, 4),
          "the empty chunk completes it: %r" % ((code, done),))
    code, again = chunk(w, "alice", r.upload_id, b"", 2, 4)
    check(code == 0 and again.status == "upload already complete", "and once more: already complete")
    code, reply = w.call("alice", "CreateWorkspaceFileDownloadLink", link, pb.CreateArtifactDownloadLinkReply)
    check(code == 0, "download link %r" % ((code, reply),))
    if code == 0:
        body = urllib.request.urlopen(reply.download_url, timeout=30).read()
        check(body == b"abcd", "GET of the link: %r" % body[:100])
    return w


KILLS = 10


def unnamed_uploads():
    """The files of the upload area that no open upload's record names."""
    named = {d.get("s3_multipart_upload_id") for d in all_docs(DATA, "artifact").values()
             if not d.get("is_complete")}
    return [f for f in open_uploads() if f not in named]


def killed_under_uploads(server, w, team):
    """The server is killed (SIGKILL) KILLS times while clients open uploads
    and send their chunks; after each restart the upload area holds only the
    files that open uploads name, and an upload left half done before the
    kills is finished."""
    half = upload(w, "alice", team, "half.bin", 4)
    check(half is not None and chunk(w, "alice", half.upload_id, b"ab", 0, 0)[0] == 0, "half of an upload")
    unnamed = set()
    for k in range(KILLS):
        answered = threading.Semaphore(0)
        stop = threading.Event()

        def traffic(n, c=w.c):
            i = 0
            while not stop.is_set():
                name = "k%02d-%d-%d" % (k, n, i)
                i += 1
                if i % 2:
                    code, r = c.call("InitWorkspaceFileUpload", pb.InitWorkspaceFileUploadObj(
                        workspace_id=team, filename=name, file_size=4), pb.InitUploadReply, w.tokens["alice"])
                else:
                    code, r = c.call("InitUpload", pb.InitUploadObj(workspace_id=team, filename=name, file_size=4),
                                     pb.InitUploadReply, w.tokens["alice"])
                if code == 0:
                    c.call("UploadChunk", pb.UploadChunkObj(upload_id=r.upload_id, chunk_data=b"ab", chunk_index=0,
                                                            offset=0), pb.UploadChunkReply, w.tokens["alice"])
                answered.release()

        threads = [threading.Thread(target=traffic, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        for _ in range(40 + 20 * k):  # the kill lands at a different call each time
            answered.acquire()
        server.kill()
        stop.set()
        for t in threads:
            t.join()
        w.c = server.start()
        unnamed.update(unnamed_uploads())
    print("files no record names in the upload area after %d kills and restarts: %d" % (KILLS, len(unnamed)))
    check(not unnamed, "after each restart the upload area holds what open uploads name: %r" % sorted(unnamed)[:5])
    code, done = chunk(w, "alice", half.upload_id, b"cd", 1, 2) if half else (None, None)
    check(code == 0 and done.status == "upload complete", "the half-done upload completes: %r" % ((code, done),))


# Concurrent tree changes -----------------------------------------------------

def at_once(w, *calls):
    """Runs the calls together; answers their (code, reply) in order."""
    results = [None] * len(calls)
    start = threading.Barrier(len(calls))

    def run(i, who, name, request, reply_type):
        start.wait()
        results[i] = w.call(who, name, request, reply_type)

    threads = [threading.Thread(target=run, args=(i,) + c) for i, c in enumerate(calls)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def tree_pairs(w, team):
    move = lambda f, p: ("alice", "MoveWorkspaceFile",  # noqa: E731
                         pb.MoveWorkspaceFileObj(workspace_id=team, file_id=f, new_parent_id=p), pb.StandardReply)
    delete = lambda f: ("alice", "DeleteWorkspaceFile",  # noqa: E731
                        pb.DeleteWorkspaceFileObj(workspace_id=team, file_id=f, recursive=True), pb.StandardReply)
    create = lambda p, n: ("alice", "CreateWorkspaceFolder",  # noqa: E731
                           pb.CreateWorkspaceFolderObj(workspace_id=team, name=n, parent_id=p), pb.ObjectAddedReply)
    rename = lambda f, n: ("alice", "RenameWorkspaceFile",  # noqa: E731
                           pb.RenameWorkspaceFileObj(workspace_id=team, file_id=f, new_name=n), pb.StandardReply)
    internal = []
    for i in range(ROUNDS):
        base = folder(w, "alice", team, "round%02d" % i)
        x, y = folder(w, "alice", team, "x", base), folder(w, "alice", team, "y", base)
        d = folder(w, "alice", team, "d", base)
        folder(w, "alice", team, "c", d)
        r = folder(w, "alice", team, "r", base)
        t, s = folder(w, "alice", team, "t", base), folder(w, "alice", team, "s", base)
        folder(w, "alice", team, "k", s)
        for pair in ((move(x, y), move(y, x)), (delete(d), create(d, "n")), (rename(r, "r2"), create(r, "n")),
                     (delete(t), move(s, t))):
            results = at_once(w, *pair)
            internal += [(pair[0][1], res) for res in results if res[0] not in (0, 5, 9)]
            codes = [res[0] for res in results]
            check(0 in codes, "one of %s and %s succeeds: %r" % (pair[0][1], pair[1][1], results))
    check(internal == [], "only ok, NotFound or FailedPrecondition answers: %r" % internal[:5])


def inconsistent_records(team):
    """Records of the workspace's tree that break it: a path that is not the
    parent's path and the name, a missing or non-folder parent, a parent
    chain that loops, a path held twice."""
    docs = {"workspace_file:" + k: d for k, d in all_docs(DATA, "workspace_file").items()
            if d.get("workspace_id") == "workspace:" + team}
    bad = []
    seen_paths = {}
    for key, d in docs.items():
        seen_paths.setdefault(d["path"], []).append(key)
        parent = d.get("parent_id")
        if parent is None:
            ok = d["path"] == "/" + d["name"]
        else:
            p = docs.get(parent)
            ok = p is not None and p["kind"] == "folder" and d["path"] == p["path"] + "/" + d["name"]
        chain, at = set(), key
        while ok and at is not None:
            if at in chain:
                ok = False
            chain.add(at)
            at = docs.get(at, {}).get("parent_id")
        if not ok:
            bad.append((key, d["path"]))
    bad += [(keys, path) for path, keys in seen_paths.items() if len(keys) > 1]
    return bad


def run(server, w):
    for name in ("alice", "bob", "carol", "dave", "erin"):
        w.user(name)
    r = w.ok("alice", "AddWorkspace", pb.AddWorkspaceObj(name="Team"), pb.ObjectAddedReply)
    team = r.created_id if r else ""
    for name in ("bob", "carol", "dave", "erin"):
        w.join("alice", name, team)
    w.ok("alice", "CreateArtifactEndpoint", pb.CreateArtifactEndpointObj(
        workspace_id=team, name="Local storage", provider="local", key_prefix="artifacts", set_active=True),
         pb.ObjectAddedReply)
    docs = folder(w, "alice", team, "docs")
    grant(w, team, "bob", "/docs", "read_write")
    d = upload(w, "bob", team, "d.txt", 1, parent=docs)
    check(d is not None and chunk(w, "bob", d.upload_id, b"d", 0, 0)[0] == 0, "bob's file")
    doc_file = [f.id for f in listing(w, "bob", team) if f.path == "/docs/d.txt"]

    hostile_inputs(w, team, docs, doc_file[0] if doc_file else "")
    deepest_tree(w, team)
    removal(w, team)
    w = interrupted_completion(server, w, team)
    tree_pairs(w, team)
    bad = inconsistent_records(team)
    print("inconsistent records after %d rounds of each pair: %d" % (ROUNDS, len(bad)))
    check(bad == [], "the stored tree is consistent: %r" % bad[:5])
    killed_under_uploads(server, w, team)

    leaks = [(name, text) for name, text in ERROR_TEXTS if DATA in text or "/.uploads" in text]
    check(leaks == [], "no error text names a server path: %r" % leaks[:3])


def serve(checks):
    """Runs checks(server, world) against a server on a fresh TMP; exits 1
    when a check failed."""
    shutil.rmtree(TMP, ignore_errors=True)
    os.makedirs(TMP)
    server = Server()
    try:
        checks(server, wa.World(server.start(), DATA))
    finally:
        server.stop()
    if wa.FAILURES:
        sys.exit(1)
    print("all %d checks passed" % wa.CHECKS[0])


def main():
    serve(run)


if __name__ == "__main__":
    main()
