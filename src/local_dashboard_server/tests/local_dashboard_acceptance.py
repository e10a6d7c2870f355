"""The local dashboard at launch, checked from outside through olv-ipc.

  local_dashboard_acceptance.py OLV_IPC PB2_DIR TMP_DIR

Starts olv-ipc on a fresh data folder, asks it for the alias, connects and
signs in through it, then checks the in-process dashboard on its logged port
with python3-grpcio (reflection, the local account, its token, workspace and
artifact endpoint) and python3-jwt; starts it again on the same folder, and
once more over a damaged database. Prints one line per failed check and exits
1 when any failed.
"""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import threading
import time

import http.client

import grpc
import jwt

OLV_IPC, PB2_DIR, TMP = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, PB2_DIR)
import olv_dashboard_pb2 as pb  # noqa: E402

FAILURES = []
CHECKS = [0]
ALIAS = "local-dashboard://default"


def check(ok, what):
    CHECKS[0] += 1
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


class App:
    """olv-ipc in run mode: one command per line in, one answer per line out."""

    def __init__(self, data):
        env = dict(os.environ, SPDLOG_LEVEL="debug", NO_COLOR="1")
        self.proc = subprocess.Popen([OLV_IPC, "--data-dir", data, "run"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.log = []
        self.port = None
        self.artifacts_port = None
        self.seen_port = threading.Event()
        threading.Thread(target=self._read_log, daemon=True).start()

    def _read_log(self):
        for raw in self.proc.stderr:
            line = raw.decode(errors="replace")
            self.log.append(line)
            a = re.search(r"local artifact file server at http://127\.0\.0\.1:(\d+)", line)
            if a:
                self.artifacts_port = int(a.group(1))
            m = re.search(r"starting local dashboard server at http://127\.0\.0\.1:(\d+)/", line)
            if m:
                self.port = int(m.group(1))
                self.seen_port.set()

    def call(self, name, args):
        self.proc.stdin.write(("%s %s\n" % (name, json.dumps(args))).encode())
        self.proc.stdin.flush()
        line = self.proc.stdout.readline().decode()
        kind, _, value = line.rstrip("\n").partition(" ")
        return kind, json.loads(value) if value else None

    def finish(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=60)


class Dashboard:
    def __init__(self, port):
        self.channel = grpc.insecure_channel("127.0.0.1:%d" % port)

    def call(self, name, request, reply_type, token=None):
        stub = self.channel.unary_unary("/olv_dashboard.Dashboard/" + name,
                                        request_serializer=type(request).SerializeToString,
                                        response_deserializer=reply_type.FromString)
        metadata = [("authorization", token)] if token is not None else None
        try:
            return 0, stub(request, metadata=metadata, timeout=30)
        except grpc.RpcError as e:
            return e.code().value[0], e.details()

    def listed_services(self):
        # ServerReflectionRequest{list_services: ""}, written by hand: field 7, empty text.
        call = self.channel.stream_stream("/grpc.reflection.v1.ServerReflection/ServerReflectionInfo",
                                          request_serializer=lambda b: b, response_deserializer=lambda b: b)
        return b"".join(call(iter([b"\x3a\x00"]), timeout=30))


def fetch(port, method, target):
    """One request with the target exactly as given: status, headers, body."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", "127.0.0.1")
        conn.endheaders()
        response = conn.getresponse()
        return response.status, response.getheaders(), response.read()
    finally:
        conn.close()


def check_file_server(data, port):
    root = os.path.join(data, "dashboard_artifacts")
    os.makedirs(os.path.join(root, "artifacts", "g ~x"), exist_ok=True)
    os.makedirs(os.path.join(root, ".uploads"), exist_ok=True)
    body = os.urandom(70000)
    with open(os.path.join(root, "artifacts", "g ~x", "model.bin"), "wb") as f:
        f.write(body)
    with open(os.path.join(root, ".uploads", "x"), "wb") as f:
        f.write(b"in progress")
    os.symlink("/etc/hostname", os.path.join(root, "host-link"))
    cases = [
        ("GET", "/", 400, b"empty artifact path blocked"),
        ("GET", "/.uploads/x", 400, b"reserved artifact path blocked"),
        ("GET", "/a/../b", 400, b"path traversal blocked"),
        ("GET", "/%2Fetc/hosts", 400, b"path traversal blocked"),
        ("GET", "/host-link", 400, b"path traversal blocked"),
        ("GET", "/%FF", 400, b"invalid artifact path encoding"),
        ("POST", "/artifacts/g%20%7Ex/model.bin", 405, b"method not allowed"),
        ("get", "/artifacts/g%20%7Ex/model.bin", 405, b"method not allowed"),
        ("GET", "/artifacts", 404, b"not found"),
        ("GET", "/artifacts/g%20%7Ex/model.bin", 200, body),
    ]
    for method, target, status, expected in cases:
        got_status, headers, got = fetch(port, method, target)
        types = [v for (k, v) in headers if k.lower() == "content-type"]
        want_type = "application/octet-stream" if status == 200 else "text/plain; charset=utf-8"
        check((got_status, got) == (status, expected), "%s %s: %r %r" % (method, target, got_status, got[:80]))
        check(types == [want_type], "%s %s: one Content-Type %r" % (method, target, types))
        lengths = [v for (k, v) in headers if k.lower() == "content-length"]
        check(lengths == [str(len(expected))], "%s %s: Content-Length %r" % (method, target, lengths))
    got_status, headers, got = fetch(port, "HEAD", "/artifacts/g%20%7Ex/model.bin")
    check(got_status == 200 and got == b"" and ("Content-Length", str(len(body))) in headers,
          "HEAD: the headers without the body: %r %r" % (got_status, headers))


def check_uploaded_artifact(state, port):
    """An artifact of a group of the seeded workspace, uploaded to its local
    endpoint, is served at its download link."""
    d, token, workspace, group = state["dashboard"], state["token"], state["workspace"], state["group"]
    body = os.urandom(100000)
    code, init = d.call("InitUpload", pb.InitUploadObj(filename="model.gguf", file_size=len(body),
                                                       workspace_id=workspace, group_id=group),
                        pb.InitUploadReply, token)
    check(code == 0, "InitUpload on the local endpoint: %r" % (init,))
    if code != 0:
        return
    code, done = d.call("UploadChunk", pb.UploadChunkObj(upload_id=init.upload_id, chunk_data=body, chunk_index=0,
                                                         offset=0), pb.UploadChunkReply, token)
    if code == grpc.StatusCode.UNIMPLEMENTED.value[0]:
        print("note: UploadChunk is not served by this build; the uploaded-artifact link is not checked")
        return
    check(code == 0 and done.is_complete, "UploadChunk completes the artifact: %r" % (done,))
    code, link = d.call("CreateArtifactDownloadLink", pb.CreateArtifactDownloadLinkObj(artifact_id=init.artifact_id),
                        pb.CreateArtifactDownloadLinkReply, token)
    check(code == 0, "CreateArtifactDownloadLink: %r" % (link,))
    if code != 0:
        return
    prefix = "http://127.0.0.1:%d/" % port
    url = link.download_url
    check(url.startswith(prefix + "artifacts/" + workspace + "/" + group + "/"), "the link's address: %r" % url)
    status, headers, got = fetch(port, "GET", url[len(prefix) - 1:])
    check(status == 200 and got == body, "the link serves the uploaded bytes: %r" % status)
    check([v for (k, v) in headers if k.lower() == "content-type"] == ["application/octet-stream"]
          and ("Content-Length", str(len(body))) in headers, "the link's headers: %r" % headers)


def first_start_state(data, app):
    """Everything the first two starts compare."""
    d = Dashboard(app.port)
    state = {}
    kind, password = app.call("get_password", {"url": ALIAS})
    check(kind == "ok" and isinstance(password, str) and len(password) == 43,
          "get_password of the alias answers 43 characters: %r %r" % (kind, password))
    code, login = d.call("Login", pb.LoginObj(username="user", password=password), pb.LoginReply)
    check(code == 0, "Login user: %r" % (login,))
    if code != 0:
        return state
    with open(os.path.join(data, "local_dashboard_jwt.key"), "rb") as f:
        key = f.read()
    state["key"] = key
    try:
        claims = jwt.decode(login.token, key, algorithms=["HS256"], options={"verify_aud": False})
        check(claims["exp"] - claims["iat"] == 604800, "token lifetime 604800: %r" % claims)
    except jwt.PyJWTError as e:
        check(False, "token verifies with the key file: %s" % e)
    code, info = d.call("GetUserInfo", pb.GetUserInfoObj(), pb.GetUserInfoReply, login.token)
    check(code == 0 and info.user_info.is_activated, "the local account is activated: %r" % (info,))
    if code == 0:
        state["user"] = (info.user_info.id, info.user_info.timestamp_created)
    code, resources = d.call("GetAvailableResources", pb.GetAvailableResourcesObj(), pb.GetAvailableResourcesReply,
                             login.token)
    names = [w.name for w in resources.workspaces] if code == 0 else []
    check(names == ["Workspace"], "one workspace \"Workspace\": %r" % (names or resources,))
    if names != ["Workspace"]:
        return state
    workspace = resources.workspaces[0].id
    state["workspace"] = workspace
    state["group"] = resources.workspaces[0].groups[0].id if resources.workspaces[0].groups else ""
    state["token"] = login.token
    state["dashboard"] = d
    code, listed = d.call("ListArtifactEndpoints", pb.ListArtifactEndpointsObj(workspace_id=workspace),
                          pb.ListArtifactEndpointsReply, login.token)
    state["endpoints"] = [(e.name, e.provider, e.key_prefix, e.is_active) for e in listed.endpoints] if code == 0 \
        else listed
    return state


def main():
    shutil.rmtree(TMP, ignore_errors=True)
    os.makedirs(TMP)
    data = os.path.join(TMP, "data")

    # First start.
    app = App(data)
    check(app.seen_port.wait(60), "the debug line names the local dashboard's port")
    kind, alias = app.call("get_local_dashboard_url", {})
    check((kind, alias) == ("ok", ALIAS), "get_local_dashboard_url: %r %r" % (kind, alias))
    kind, answer = app.call("init_client", {"dashboardUrl": ALIAS})
    check((kind, answer) == ("ok", {"success": "all"}), "init_client of the alias: %r %r" % (kind, answer))
    check(app.port and app.port != 0, "a real port")
    listed = Dashboard(app.port).listed_services()
    check(b"olv_dashboard.Dashboard" in listed, "reflection lists olv_dashboard.Dashboard: %r" % listed[:200])
    first = first_start_state(data, app)
    check(app.artifacts_port is not None, "the debug line names the file server's address")
    if app.artifacts_port:
        check_file_server(data, app.artifacts_port)
        if "workspace" in first:
            check_uploaded_artifact(first, app.artifacts_port)
    check(first.get("endpoints") == [("Local storage", "local", "artifacts", True)],
          "one active local endpoint: %r" % (first.get("endpoints"),))
    for name in ("local_dashboard_jwt.key", "local_dashboard_password.key"):
        path = os.path.join(data, name)
        mode = stat.S_IMODE(os.stat(path).st_mode) if os.path.exists(path) else None
        check(mode == 0o600, "%s is user-only: %r" % (name, oct(mode) if mode is not None else mode))
    # The user makes an S3 endpoint the active one.
    if "workspace" in first:
        code, made = first["dashboard"].call(
            "CreateArtifactEndpoint",
            pb.CreateArtifactEndpointObj(workspace_id=first["workspace"], name="Remote", provider="s3",
                                         endpoint="http://127.0.0.1:9", region="eu", bucket="b",
                                         public_base_url="http://example.com/", access_key_id="AKID",
                                         secret_access_key="SECRET", set_active=True),
            pb.ObjectAddedReply, first["token"])
        check(code == 0, "an S3 endpoint is created: %r" % (made,))
    check(app.finish() == 0, "the first run ends cleanly")

    # Later start: the same secrets, account and workspace; the local endpoint active again.
    app = App(data)
    check(app.seen_port.wait(60), "the second start logs its port")
    later = first_start_state(data, app)
    check(later.get("key") == first.get("key"), "the signing key stays")
    check(later.get("user") == first.get("user"), "the account stays (no second registration)")
    check(later.get("workspace") == first.get("workspace"), "the workspace id stays")
    endpoints = later.get("endpoints") or []
    check(("Local storage", "local", "artifacts", True) in endpoints
          and all(not active for (name, provider, _, active) in endpoints if provider == "s3"),
          "the local endpoint is active again: %r" % (endpoints,))
    check(app.finish() == 0, "the second run ends cleanly")

    # A damaged database ends start-up with the database's error, promptly.
    store = os.path.join(data, "backend", "store_db_local_dashboard")
    for name in os.listdir(store):
        path = os.path.join(store, name)
        if os.path.isfile(path):
            with open(path, "wb") as f:
                f.write(b"not a database " * 4096)
    started = time.monotonic()
    proc = subprocess.run([OLV_IPC, "--data-dir", data, "run"], input=b"", capture_output=True, timeout=60,
                          env=dict(os.environ, NO_COLOR="1"))
    elapsed = time.monotonic() - started
    err = proc.stderr.decode(errors="replace")
    check(proc.returncode != 0, "a damaged database fails start-up: %r" % proc.returncode)
    check(elapsed < 30, "start-up ends within 30 s: %.1f s" % elapsed)
    check("olv-ipc:" in err and len(err.strip()) > len("olv-ipc:"), "the error is shown: %r" % err[-500:])

    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        sys.exit(1)
    print("all %d checks passed" % CHECKS[0])


if __name__ == "__main__":
    main()
