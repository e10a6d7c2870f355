"""Dashboard peers for the client tests, on 127.0.0.1 (and [::1]).

  peer_server.py grpc PB2_DIR LOG [CERT KEY]   a python3-grpcio server: Echo,
      GetInfo and Login answer with real replies, every other operation with
      an empty reply; each call appends {"method", "authorization"} to LOG.
  peer_server.py workspace PB2_DIR LOG SCRIPT  a python3-grpcio server of the
      workspace file, upload and e-mail operations, following the JSON file
      SCRIPT (see workspace_server); each call appends {"method",
      "authorization", "request"} to LOG, chunk bytes as their count.
  peer_server.py raw                           a python3-h2 server whose
      answer follows the request header "x-mode" (see MODES).

Each prints "port N" (and "port6 N" for grpc) once it listens, then serves
until killed.
"""
import json
import socket
import struct
import sys
import threading


def unary_server(handle):
    """A grpc server whose every method is handle(method) on raw bytes."""
    from concurrent import futures

    import grpc

    class Handler(grpc.GenericRpcHandler):
        def service(self, details):
            return grpc.unary_unary_rpc_method_handler(handle(details.method))

    limit = 80 << 20
    return grpc.server(futures.ThreadPoolExecutor(max_workers=4), handlers=[Handler()],
                       options=[("grpc.max_receive_message_length", limit),
                                ("grpc.max_send_message_length", limit)])


def grpc_server(pb2_dir, log_path, cert=None, key=None):
    import grpc
    sys.path.insert(0, pb2_dir)
    import olv_dashboard_pb2 as m

    lock = threading.Lock()

    def record(method, context):
        auth = [v for k, v in context.invocation_metadata() if k == "authorization"]
        with lock, open(log_path, "a") as f:
            f.write(json.dumps({"method": method, "authorization": auth}) + "\n")

    def handle(method):
        name = method.rsplit("/", 1)[-1]

        def unary(request, context):
            record(name, context)
            if name == "Echo":
                msg = m.EchoObj.FromString(request).msg
                return m.StandardReply(result=msg, status="echo").SerializeToString()
            if name == "GetInfo":
                return m.GetInfoReply(info=m.Info(name="Private dashboard")).SerializeToString()
            if name == "Login":
                obj = m.LoginObj.FromString(request)
                if obj.password != "right":
                    context.abort(grpc.StatusCode.UNAUTHENTICATED, "Invalid username or password")
                return m.LoginReply(token="fresh-token-for-" + obj.username, fullName="X").SerializeToString()
            return b""

        return unary

    server = unary_server(handle)
    if cert:
        with open(cert, "rb") as f:
            chain = f.read()
        with open(key, "rb") as f:
            private = f.read()
        creds = grpc.ssl_server_credentials([(private, chain)])
        port = server.add_secure_port("127.0.0.1:0", creds)
        port6 = 0
    else:
        port = server.add_insecure_port("127.0.0.1:0")
        try:
            port6 = server.add_insecure_port("[::1]:0")
        except RuntimeError:
            port6 = 0
    server.start()
    print("port %d" % port, flush=True)
    print("port6 %d" % port6, flush=True)
    server.wait_for_termination()


def workspace_server(pb2_dir, log_path, script_path):
    """SCRIPT: {"files": [WorkspaceFileObject as JSON], "downloads": {file id:
    base64 body}, "fail": {operation: [code, message]}, "incomplete": [file
    names whose uploads never complete]}.
    ListWorkspaceFiles answers the files whose path begins with path_prefix,
    in script order; CreateWorkspaceFolder adds a folder to them; UploadChunk
    counts bytes_received = offset + chunk size and completes at the file
    size (never for the "incomplete" names); download links point at an HTTP server of
    this process serving "downloads" (404 for other ids)."""
    import base64
    import http.server

    import grpc
    from google.protobuf import json_format
    sys.path.insert(0, pb2_dir)
    import olv_dashboard_pb2 as m

    with open(script_path) as f:
        script = json.load(f)
    files = [json_format.ParseDict(x, m.WorkspaceFileObject()) for x in script.get("files", [])]
    downloads = {k: base64.b64decode(v) for k, v in script.get("downloads", {}).items()}
    fail = script.get("fail", {})
    uploads = {}
    lock = threading.Lock()

    class Downloads(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = downloads.get(self.path.lstrip("/"))
            self.send_response(200 if body is not None else 404)
            self.send_header("Content-Length", str(len(body or b"")))
            self.end_headers()
            self.wfile.write(body or b"")

        def log_message(self, *args):
            pass

    web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Downloads)
    threading.Thread(target=web.serve_forever, daemon=True).start()

    requests = {
        "ListWorkspaceFiles": m.ListWorkspaceFilesObj, "CreateWorkspaceFolder": m.CreateWorkspaceFolderObj,
        "InitWorkspaceFileUpload": m.InitWorkspaceFileUploadObj, "UploadChunk": m.UploadChunkObj,
        "CreateWorkspaceFileDownloadLink": m.CreateWorkspaceFileDownloadLinkObj,
        "DeleteWorkspaceFile": m.DeleteWorkspaceFileObj, "SendExtensionEmail": m.SendExtensionEmailObj,
    }

    def answer(name, obj):
        if name == "GetInfo":
            return m.GetInfoReply(info=m.Info(name="Workspace peer"))
        if name == "ListWorkspaceFiles":
            return m.ListWorkspaceFilesReply(files=[f for f in files if f.path.startswith(obj.path_prefix)])
        if name == "CreateWorkspaceFolder":
            created = "folder-%d" % len(files)
            parent = [f.path for f in files if obj.HasField("parent_id") and f.id == obj.parent_id]
            path = (parent[0] if parent else "/extensions/" + obj.extension_id) + "/" + obj.name
            files.append(m.WorkspaceFileObject(id=created, path=path, name=obj.name, kind="folder"))
            return m.ObjectAddedReply(result="created", status="ok", created_id=created)
        if name == "InitWorkspaceFileUpload":
            upload = "upload-%d" % len(uploads)
            uploads[upload] = (obj.file_size, obj.filename in script.get("incomplete", []))
            return m.InitUploadReply(upload_id=upload, result="init", status="ok", artifact_id="art-" + upload,
                                     object_key="key-" + upload)
        if name == "UploadChunk":
            received = obj.offset + len(obj.chunk_data)
            size, incomplete = uploads.get(obj.upload_id, (0, True))
            done = not incomplete and received >= size
            return m.UploadChunkReply(result="chunk", status="ok", bytes_received=received, is_complete=done,
                                      artifact_id="art-" + obj.upload_id)
        if name == "CreateWorkspaceFileDownloadLink":
            return m.CreateArtifactDownloadLinkReply(
                result="link", status="ok", download_url="http://127.0.0.1:%d/%s" % (web.server_port, obj.file_id),
                expires_at_unix=1, filename=obj.file_id, file_size=len(downloads.get(obj.file_id, b"")),
                content_type="text/plain")
        return m.StandardReply(result=name, status="ok")

    def handle(method):
        name = method.rsplit("/", 1)[-1]

        def unary(request, context):
            obj = requests[name].FromString(request) if name in requests else None
            seen = json_format.MessageToDict(obj, preserving_proto_field_name=True) if obj is not None else {}
            if name == "UploadChunk":
                seen["chunk_data"] = len(obj.chunk_data)
            auth = [v for k, v in context.invocation_metadata() if k == "authorization"]
            with lock:
                with open(log_path, "a") as f:
                    f.write(json.dumps({"method": name, "authorization": auth, "request": seen}) + "\n")
                if name in fail:
                    context.abort(grpc.StatusCode(next(c for c in grpc.StatusCode if c.value[0] == fail[name][0])),
                                  fail[name][1])
                return answer(name, obj).SerializeToString()

        return unary

    server = unary_server(handle)
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print("port %d" % port, flush=True)
    print("port6 0", flush=True)
    server.wait_for_termination()


def frame(payload, flag=0):
    return struct.pack(">BI", flag, len(payload)) + payload


# A StandardReply {result: "r", status: "s"}.
REPLY = b"\x0a\x01r\x12\x01s"

MODES = {
    # name: (headers, data chunks, trailers or None)
    "ok": ([(":status", "200"), ("content-type", "application/grpc")], [frame(REPLY)], [("grpc-status", "0")]),
    "trailers_only_ok": ([(":status", "200"), ("content-type", "application/grpc"), ("grpc-status", "0")], [], None),
    "trailers_only_error": ([(":status", "200"), ("content-type", "application/grpc"), ("grpc-status", "7"),
                             ("grpc-message", "not%20yours%E2%9C%93"), ("x-extra", "1")], [], None),
    "http_404": ([(":status", "404")], [], None),
    "http_503": ([(":status", "503")], [], None),
    "no_status": ([(":status", "200"), ("content-type", "application/grpc")], [frame(REPLY)], None),
    "oversized": ([(":status", "200"), ("content-type", "application/grpc")], [struct.pack(">BI", 0, 67108865)], "hold"),
    "compressed_flag": ([(":status", "200"), ("content-type", "application/grpc")], [frame(REPLY, 1)],
                        [("grpc-status", "0")]),
    "bad_flag": ([(":status", "200"), ("content-type", "application/grpc")], [frame(REPLY, 7)], [("grpc-status", "0")]),
    "gzip": ([(":status", "200"), ("content-type", "application/grpc"), ("grpc-encoding", "gzip")], [frame(REPLY)],
             [("grpc-status", "0")]),
    "error_after_message": ([(":status", "200"), ("content-type", "application/grpc")], [frame(REPLY)],
                            [("grpc-status", "5"), ("grpc-message", "gone")]),
    "garbage": ([(":status", "200"), ("content-type", "application/grpc")], [frame(b"\xff\xff\xff")],
                [("grpc-status", "0")]),
    "two_messages": ([(":status", "200"), ("content-type", "application/grpc")],
                     [frame(REPLY) + frame(b"\x0a\x01x")], [("grpc-status", "0")]),
    "silent": (None, [], None),
}


def serve_raw_connection(sock):
    import h2.config
    import h2.connection
    import h2.events
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    modes = {}
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                return
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    modes[event.stream_id] = dict(event.headers).get("x-mode", "ok")
                elif isinstance(event, h2.events.DataReceived):
                    conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                elif isinstance(event, h2.events.StreamEnded):
                    headers, chunks, trailers = MODES[modes.get(event.stream_id, "ok")]
                    if headers is None:
                        continue
                    only = not chunks and trailers is None
                    conn.send_headers(event.stream_id, headers, end_stream=only)
                    for i, chunk in enumerate(chunks):
                        last = i == len(chunks) - 1 and trailers is None
                        conn.send_data(event.stream_id, chunk, end_stream=last)
                    if isinstance(trailers, list):
                        conn.send_headers(event.stream_id, trailers, end_stream=True)
            sock.sendall(conn.data_to_send())
    except Exception:
        return
    finally:
        sock.close()


def raw_server():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve_raw_connection, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    if sys.argv[1] == "grpc":
        grpc_server(*sys.argv[2:])
    elif sys.argv[1] == "workspace":
        workspace_server(*sys.argv[2:])
    else:
        raw_server()
