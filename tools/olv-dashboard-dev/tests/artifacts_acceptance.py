"""Artifact storage endpoints, uploads, listings, deletions and download links
of the dashboard server, checked from outside with python3-grpcio against a
loopback S3 stand-in that checks every signature.

  artifacts_acceptance.py BINARY PB2_DIR TMP_DIR S3RVER_INSTALL SERVE_JS [OLV_IPC]

Starts the stand-in with a key pair made for this run and olv-dashboard-dev
with debug logging, then drives the operations as an administrator, a member
holding 13 of the 14 workspace permissions and a stranger; the bytes go up
through UploadChunk. With OLV_IPC, the desktop's
sync_downloadable_models fetches a dashboardArtifact entry through the link
the server hands out. Prints one line per failed check (never a key) and
exits 1 when any failed.
"""
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import time
import urllib.error
import urllib.request
import uuid

import grpc

BINARY, PB2_DIR, TMP, S3RVER_INSTALL, SERVE_JS = sys.argv[1:6]
OLV_IPC = sys.argv[6] if len(sys.argv) > 6 else None
sys.path.insert(0, PB2_DIR)
import olv_dashboard_pb2 as pb  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stored_docs import get_doc, put_doc  # noqa: E402

FAILURES = []
CHECKS = [0]
ALL_KEYS = ["manage_workspace", "manage_roles", "invite_users", "manage_users", "manage_groups",
            "manage_group_members", "manage_models", "manage_agents", "manage_tools", "manage_extensions",
            "manage_servers", "link_resources", "view_feedback", "delete_feedback"]
ACCESS = "OLVT" + secrets.token_hex(8).upper()
SECRET = secrets.token_urlsafe(30)
ADMIN_ONLY = (7, "Only workspace admins can manage artifact storage endpoints")


def check(ok, what):
    CHECKS[0] += 1
    if not ok:
        what = what.replace(SECRET, "<secret>").replace(ACCESS, "<access key>")
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


class Client:
    def __init__(self, port):
        self.channel = grpc.insecure_channel("127.0.0.1:%d" % port)
        self.replies = []  # (operation, bytes) of every reply, to look for keys

    def call(self, name, request, reply_type, token=None):
        stub = self.channel.unary_unary("/olv_dashboard.Dashboard/" + name,
                                        request_serializer=type(request).SerializeToString,
                                        response_deserializer=lambda b: (b, reply_type.FromString(b)))
        metadata = [("authorization", token)] if token is not None else None
        try:
            raw, reply = stub(request, metadata=metadata, timeout=60)
            self.replies.append((name, raw))
            return 0, reply
        except grpc.RpcError as e:
            self.replies.append((name, e.details().encode()))
            return e.code().value[0], e.details()


def http_get(url):
    try:
        with urllib.request.urlopen(url, timeout=30) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


class World:
    def __init__(self, c, data, s3_port):
        self.c, self.data, self.s3_port = c, data, s3_port
        self.tokens, self.ids = {}, {}

    def user(self, name):
        code, r = self.c.call("RegisterUser", pb.RegisterUserObj(username=name, password="pw " + name, fullName=name,
                                                                 email=name + "@example.com"), pb.StandardReply)
        check(code == 0, "register %s: %r" % (name, (code, r)))
        code, r = self.c.call("Login", pb.LoginObj(username=name, password="pw " + name), pb.LoginReply)
        check(code == 0, "login %s: %r" % (name, (code, r)))
        self.tokens[name] = r.token if code == 0 else ""
        code, info = self.call(name, "GetUserInfo", pb.GetUserInfoObj(), pb.GetUserInfoReply)
        self.ids[name] = info.user_info.id.split(":", 1)[1] if code == 0 else ""
        return self.ids[name]

    def call(self, who, name, request, reply_type):
        return self.c.call(name, request, reply_type, self.tokens[who])

    def ok(self, who, name, request, reply_type=pb.StandardReply, what=""):
        code, r = self.call(who, name, request, reply_type)
        check(code == 0, "%s %s %s: %r" % (who, name, what, (code, r)))
        return r if code == 0 else None

    def refused(self, who, name, request, expected, reply_type=pb.StandardReply, what=""):
        code, r = self.call(who, name, request, reply_type)
        check((code, r) == expected, "%s %s %s: %r, expected %r" % (who, name, what, (code, r), expected))

    def upload(self, who, init, content, chunk=128 * 1024):
        """Sends the bytes in chunks through UploadChunk; the last reply."""
        reply = None
        for index, offset in enumerate(range(0, len(content), chunk)):
            reply = self.ok(who, "UploadChunk", pb.UploadChunkObj(upload_id=init.upload_id,
                                                                  chunk_data=content[offset:offset + chunk],
                                                                  chunk_index=index, offset=offset),
                            pb.UploadChunkReply, "chunk %d" % index)
            if reply is None:
                return None
        return reply


class Ipc:
    """olv-ipc in run mode: one command per line, answers read back in turn."""

    def __init__(self, data_dir):
        self.proc = subprocess.Popen([OLV_IPC, "--data-dir", data_dir, "run"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=open(os.path.join(TMP, "ipc.log"), "wb"))

    def call(self, name, args):
        self.proc.stdin.write(("%s %s\n" % (name, json.dumps(args))).encode())
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline().decode()
            if not line:
                return "err", "olv-ipc ended"
            if line.startswith("ok ") or line.startswith("err "):
                kind, _, value = line.partition(" ")
                return kind, json.loads(value)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


def desktop_fetch(w, port, artifact_id, content):
    """The desktop connects, syncs a dashboardArtifact entry and stores its bytes."""
    ipc = Ipc(os.path.join(TMP, "desktop"))
    try:
        kind, r = ipc.call("init_client", {"dashboardUrl": "http://127.0.0.1:%d" % port})
        check(kind == "ok", "init_client: %r" % r)
        entry = {"dashboardArtifact": {"artifactId": artifact_id, "outputFile": "dash/model.gguf",
                                       "autoDownload": True, "mmprojArtifactId": None, "mmprojOutputFile": None}}
        kind, r = ipc.call("sync_downloadable_models", {"models": [entry], "isAutoDownloading": False,
                                                         "descriptor": None, "dashboardToken": w.tokens["alice"]})
        check(kind == "ok", "sync_downloadable_models: %r" % r)
        for _ in range(600):
            kind, active = ipc.call("list_active_downloads", {})
            if kind != "ok" or not active:
                break
            time.sleep(0.1)
        found = [os.path.join(root, f) for root, _, files in os.walk(os.path.join(TMP, "desktop"))
                 for f in files if f == "model.gguf"]
        data = open(found[0], "rb").read() if found else b""
        check(data == content, "the desktop stored the artifact's bytes (%d files, %d bytes)" % (len(found), len(data)))
    finally:
        ipc.close()


def endpoint_request(ws, **over):
    r = dict(workspace_id=ws, name="S3", region="us-east-1", bucket="bkt", public_base_url="http://example.com",
             path_style=True, provider="s3")
    r.update(over)
    return pb.CreateArtifactEndpointObj(**r)


def run(w):
    alice, bob, carol = w.user("alice"), w.user("bob"), w.user("carol")
    team = w.ok("alice", "AddWorkspace", pb.AddWorkspaceObj(name="Team"), pb.ObjectAddedReply).created_id
    s3_url = "http://127.0.0.1:%d" % w.s3_port

    # The first endpoint is active whatever set_active says, stored normalised.
    first = w.ok("alice", "CreateArtifactEndpoint", endpoint_request(
        team, provider=" S3 ", endpoint=" %s " % s3_url, public_base_url="HTTP://Example.COM",
        key_prefix=" /pre/fix/ ", access_key_id=ACCESS, secret_access_key=SECRET, set_active=False),
        pb.ObjectAddedReply).created_id
    listed = w.ok("alice", "ListArtifactEndpoints", pb.ListArtifactEndpointsObj(workspace_id=team),
                  pb.ListArtifactEndpointsReply)
    e = listed.endpoints[0]
    check((e.id, e.is_active, e.provider, e.endpoint, e.public_base_url, e.key_prefix, e.has_access_key_id,
           e.has_secret_access_key) == (first, True, "s3", s3_url, "http://example.com/", "pre/fix", True, True),
          "first endpoint listed: %r" % e)
    w.refused("alice", "CreateArtifactEndpoint", endpoint_request(team, public_base_url=""),
              (3, "Public base URL is not valid: relative URL without a base"), pb.ObjectAddedReply)

    # 13 of the 14 permissions are not enough for any of the five.
    role = w.ok("alice", "AddRole", pb.AddRoleObj(workspace_id=team, name="almost", permissions=ALL_KEYS[:-1]),
                pb.ObjectAddedReply).created_id
    ws_doc = get_doc(w.data, "workspace", team)
    ws_doc["members"].append("user:" + bob)
    put_doc(w.data, "workspace", team, ws_doc)
    w.ok("alice", "AssignRoleToUser", pb.AssignRoleToUserObj(workspace_id=team, role_id=role, user_id=bob))
    w.refused("bob", "ListArtifactEndpoints", pb.ListArtifactEndpointsObj(workspace_id=team), ADMIN_ONLY,
              pb.ListArtifactEndpointsReply)
    w.refused("bob", "CreateArtifactEndpoint", endpoint_request(team), ADMIN_ONLY, pb.ObjectAddedReply)
    w.refused("bob", "UpdateArtifactEndpoint", pb.UpdateArtifactEndpointObj(workspace_id=team, endpoint_id=first),
              ADMIN_ONLY)
    w.refused("bob", "DeleteArtifactEndpoint", pb.DeleteArtifactEndpointObj(workspace_id=team, endpoint_id=first),
              ADMIN_ONLY)
    w.refused("bob", "SetActiveArtifactEndpoint",
              pb.SetActiveArtifactEndpointObj(workspace_id=team, endpoint_id=first), ADMIN_ONLY)

    # Upload start: the key holds the prefix, workspace, user key and upload id.
    w.refused("alice", "InitUpload", pb.InitUploadObj(filename="f", workspace_id=team,
                                                      resource_type=" workspace_file_replacement "),
              (3, "Resource type workspace_file_replacement is reserved for workspace file uploads"),
              pb.InitUploadReply)
    content = os.urandom(300_000) + "the end".encode()
    init = w.ok("alice", "InitUpload", pb.InitUploadObj(filename="My Model.gguf", file_size=len(content),
                                                        workspace_id=team, content_type="application/octet-stream"),
                pb.InitUploadReply)
    check(init.status == "upload initialized" and init.result == "ok", "init reply %r" % init)
    check(uuid.UUID(init.upload_id).version == 4 and str(uuid.UUID(init.upload_id)) == init.upload_id,
          "upload id is a UUID v4: %r" % init.upload_id)
    check(init.object_key == "pre/fix/%s/%s/%s/My_Model.gguf" % (team, alice, init.upload_id),
          "object key %r" % init.object_key)
    doc = get_doc(w.data, "artifact", init.artifact_id)
    check(doc and doc["s3_multipart_upload_id"] != init.upload_id and doc["status"] == "pending",
          "artifact record %r" % doc)
    w.refused("alice", "CreateArtifactDownloadLink", pb.CreateArtifactDownloadLinkObj(artifact_id=init.artifact_id),
              (9, "Artifact upload is not complete"), pb.CreateArtifactDownloadLinkReply)
    done = w.upload("alice", init, content)
    check(done is not None and done.is_complete and done.status == "upload complete", "upload done: %r" % done)

    link = w.ok("alice", "CreateArtifactDownloadLink", pb.CreateArtifactDownloadLinkObj(artifact_id=init.artifact_id),
                pb.CreateArtifactDownloadLinkReply)
    now = time.time()
    check(abs(link.expires_at_unix - (now + 3600)) <= 5, "expires_at_unix %d vs now %d" % (link.expires_at_unix, now))
    check((link.filename, link.file_size, link.content_type) == ("My Model.gguf", len(content),
                                                                 "application/octet-stream"), "link reply %r" % link)
    status, body = http_get(link.download_url)
    check(status == 200 and body == content, "download by the link: %d, %d bytes" % (status, len(body)))
    sig = re.search(r"X-Amz-Signature=([0-9a-f]{64})", link.download_url)
    if sig:
        digit = sig.group(1)[10]
        bad = link.download_url[:sig.start(1) + 10] + ("0" if digit != "0" else "1") + link.download_url[sig.start(1) + 11:]
        check(http_get(bad)[0] == 403, "a changed signature digit is refused")
    else:
        check(False, "the link carries a signature: %s" % link.download_url)
    w.refused("carol", "CreateArtifactDownloadLink", pb.CreateArtifactDownloadLinkObj(artifact_id=init.artifact_id),
              (7, "Artifact is not visible to this user"), pb.CreateArtifactDownloadLinkReply)
    if OLV_IPC:
        desktop_fetch(w, w.dashboard_port, init.artifact_id, content)
    listed = w.ok("alice", "ListArtifacts", pb.ListArtifactsObj(workspace_id=team), pb.ListArtifactsReply)
    check([(a.id, a.artifact_endpoint_name, a.is_complete) for a in listed.artifacts] == [(init.artifact_id, "S3", True)],
          "listing %r" % listed)

    # A workspace model that names the artifact as its projector blocks the deletion.
    model_entry = {"dashboardArtifact": {"artifactId": "other", "outputFile": "m.gguf", "autoDownload": False,
                                         "mmprojArtifactId": init.artifact_id, "mmprojOutputFile": "p.gguf"}}
    put_doc(w.data, "model", "m1", {"name": "m", "model_type": [{"ChatLlm": {}}], "entry": model_entry,
                                    "location": {"Local": {}}, "safety_level": {"High": {}}, "extra_settings": None})
    ws_doc = get_doc(w.data, "workspace", team)
    ws_doc["models"].append("model:m1")
    put_doc(w.data, "workspace", team, ws_doc)
    w.refused("alice", "DeleteArtifact", pb.DeleteArtifactObj(workspace_id=team, artifact_id=init.artifact_id),
              (9, "Artifact is still referenced by model m1"))
    ws_doc = get_doc(w.data, "workspace", team)
    ws_doc["models"].remove("model:m1")
    put_doc(w.data, "workspace", team, ws_doc)
    w.ok("alice", "DeleteArtifact", pb.DeleteArtifactObj(workspace_id=team, artifact_id=init.artifact_id))
    check(http_get(link.download_url)[0] == 404, "the old link finds nothing after the deletion")

    # A wrong secret and an unreachable store fail the upload start.
    wrong = w.ok("alice", "CreateArtifactEndpoint", endpoint_request(
        team, name="wrong", endpoint=s3_url, bucket="bkt2", access_key_id=ACCESS, secret_access_key="not-the-secret",
        set_active=True), pb.ObjectAddedReply).created_id
    w.refused("alice", "InitUpload", pb.InitUploadObj(filename="x", workspace_id=team),
              (13, "Failed to create artifact storage bucket bkt2: service error"), pb.InitUploadReply)
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    closed_port = s.getsockname()[1]
    s.close()
    w.ok("alice", "CreateArtifactEndpoint", endpoint_request(
        team, name="gone", endpoint="http://127.0.0.1:%d" % closed_port, bucket="bkt3", set_active=True),
        pb.ObjectAddedReply)
    w.refused("alice", "InitUpload", pb.InitUploadObj(filename="x", workspace_id=team),
              (13, "Failed to create artifact storage bucket bkt3: dispatch failure"), pb.InitUploadReply)

    # The local endpoint: an upload starts as an empty file below DIR/dashboard_artifacts/.uploads.
    local = w.ok("alice", "CreateArtifactEndpoint", pb.CreateArtifactEndpointObj(
        workspace_id=team, name="Local storage", provider="local", set_active=True), pb.ObjectAddedReply).created_id
    local_bytes = os.urandom(200_000)
    local_init = w.ok("alice", "InitUpload", pb.InitUploadObj(filename="My Model~\u00fc.gguf", file_size=len(local_bytes),
                                                              workspace_id=team), pb.InitUploadReply)
    local_doc = get_doc(w.data, "artifact", local_init.artifact_id) or {}
    upload_file = os.path.join(w.data, "dashboard_artifacts", ".uploads", local_doc.get("s3_multipart_upload_id", "?"))
    check(os.path.isfile(upload_file) and os.path.getsize(upload_file) == 0, "empty local upload file")
    w.upload("alice", local_init, local_bytes)
    object_file = os.path.join(w.data, "dashboard_artifacts", *local_init.object_key.split("/"))
    check(os.path.isfile(object_file) and open(object_file, "rb").read() == local_bytes,
          "the local object file holds the bytes")
    check(not os.path.exists(upload_file), "the upload file was moved into place")
    local_link = w.ok("alice", "CreateArtifactDownloadLink",
                      pb.CreateArtifactDownloadLinkObj(artifact_id=local_init.artifact_id),
                      pb.CreateArtifactDownloadLinkReply)
    if local_link:
        check(re.match(r"http://127\.0\.0\.1:\d+/%s/%s/%s/My_Model__\.gguf$" % (team, alice, local_init.upload_id),
                       local_link.download_url), "local link %r" % local_link.download_url)
        status, body = http_get(local_link.download_url)
        check(status == 200 and body == local_bytes, "the local link serves the bytes: %d" % status)

    # Endpoint deletion: never the active one, nor one that artifacts name.
    w.refused("alice", "DeleteArtifactEndpoint", pb.DeleteArtifactEndpointObj(workspace_id=team, endpoint_id=local),
              (9, "Cannot delete the active artifact storage endpoint"))
    for n in range(3):
        put_doc(w.data, "artifact", "ref%d" % n, dict(local_doc, artifact_endpoint_id="artifact_endpoint:" + wrong))
    w.refused("alice", "DeleteArtifactEndpoint", pb.DeleteArtifactEndpointObj(workspace_id=team, endpoint_id=wrong),
              (9, "Cannot delete artifact storage endpoint while 3 artifact(s) reference it"))

    # No key in any reply, data-folder file or log line.
    # A presigned link names the access key id by design; nothing else may.
    for name, raw in w.c.replies:
        check(SECRET.encode() not in raw, "a %s reply holds the secret" % name)
        if name != "CreateArtifactDownloadLink":
            check(ACCESS.encode() not in raw, "a %s reply holds the access key id" % name)
    for root, _, files in os.walk(w.data):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
            check(SECRET.encode() not in data and ACCESS.encode() not in data, "%s holds a key" % name)
    with open(os.path.join(TMP, "server.log"), "rb") as f:
        log = f.read()
    check(SECRET.encode() not in log and ACCESS.encode() not in log, "the log holds a key")
    check(b"has_secret_access_key=true" in log, "the bucket check is logged without the key")


def main():
    shutil.rmtree(TMP, ignore_errors=True)
    os.makedirs(TMP)
    data = os.path.join(TMP, "data")
    env = dict(os.environ, OLV_S3_ACCESS_KEY_ID=ACCESS, OLV_S3_SECRET_ACCESS_KEY=SECRET)
    s3 = subprocess.Popen(["node", SERVE_JS, S3RVER_INSTALL, os.path.join(TMP, "s3")], stdout=subprocess.PIPE,
                          stderr=open(os.path.join(TMP, "s3.log"), "wb"), env=env)
    log = open(os.path.join(TMP, "server.log"), "wb")
    server_env = dict(os.environ, SPDLOG_LEVEL="debug")
    proc = subprocess.Popen([BINARY, "--listen", "127.0.0.1:0", "--data-dir", data],
                            stdout=subprocess.PIPE, stderr=log, env=server_env)
    try:
        m = re.match(r"PORT (\d+)", s3.stdout.readline().decode())
        if not m:
            raise SystemExit("the S3 stand-in did not start")
        s3_port = int(m.group(1))
        line = proc.stdout.readline().decode()
        m = re.match(r"listening (\d+)", line)
        if not m:
            raise SystemExit("server did not start: %r" % line)
        world = World(Client(int(m.group(1))), data, s3_port)
        world.dashboard_port = int(m.group(1))
        run(world)
    finally:
        proc.terminate()
        proc.wait(10)
        s3.terminate()
        s3.wait(10)
    if FAILURES:
        sys.exit(1)
    print("all %d checks passed" % CHECKS[0])


if __name__ == "__main__":
    main()
