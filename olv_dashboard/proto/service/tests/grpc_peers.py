"""Independent peers for the dashboard server tests.

  grpc_peers.py echo PB2_DIR PORT MSG [CERT]     Echo through python3-grpcio
                                                 (h2c, or TLS trusting CERT)
  grpc_peers.py status PB2_DIR PORT PATH         the status of a call
  grpc_peers.py reflect PB2_DIR PORT             server reflection v1
  grpc_peers.py h2 PORT                          raw HTTP/2 checks with python3-h2

Each prints one JSON document on standard output.
"""
import json
import socket
import sys
import time


def use(paths):
    """PB2_DIR: the folders of the generated modules, joined with ':'."""
    for path in paths.split(":"):
        sys.path.insert(0, path)


def pb2(paths):
    use(paths)
    import olv_dashboard_pb2
    return olv_dashboard_pb2


def channel(port, cert=None):
    import grpc
    target = "127.0.0.1:%d" % port
    if cert is None:
        return grpc.insecure_channel(target)
    with open(cert, "rb") as f:
        credentials = grpc.ssl_channel_credentials(root_certificates=f.read())
    return grpc.secure_channel(target, credentials, options=[("grpc.ssl_target_name_override", "localhost")])


def echo(pb2_dir, port, msg, cert=None):
    m = pb2(pb2_dir)
    with channel(int(port), cert) as ch:
        call = ch.unary_unary("/olv_dashboard.Dashboard/Echo",
                              request_serializer=m.EchoObj.SerializeToString,
                              response_deserializer=m.StandardReply.FromString)
        reply = call(m.EchoObj(msg=msg), timeout=10)
        return {"result": reply.result, "status": reply.status}


def status(pb2_dir, port, path):
    import grpc
    with channel(int(port)) as ch:
        call = ch.unary_unary(path, request_serializer=lambda b: b, response_deserializer=lambda b: b)
        try:
            call(b"", timeout=10)
            return {"code": 0}
        except grpc.RpcError as e:
            return {"code": e.code().value[0], "details": e.details()}


def reflect(pb2_dir, port):
    use(pb2_dir)
    import reflection_pb2 as r
    from google.protobuf import descriptor_pb2, descriptor_pool
    requests = [
        r.ServerReflectionRequest(host="h", list_services=""),
        r.ServerReflectionRequest(file_containing_symbol="olv_dashboard.Dashboard"),
        r.ServerReflectionRequest(file_by_filename="olv_dashboard.proto"),
        r.ServerReflectionRequest(file_containing_symbol="olv_dashboard.Dashboard.Echo"),
        r.ServerReflectionRequest(file_containing_symbol="no.Such"),
        r.ServerReflectionRequest(file_containing_symbol="grpc.reflection.v1.ServerReflection"),
    ]
    with channel(int(port)) as ch:
        call = ch.stream_stream("/grpc.reflection.v1.ServerReflection/ServerReflectionInfo",
                                request_serializer=r.ServerReflectionRequest.SerializeToString,
                                response_deserializer=r.ServerReflectionResponse.FromString)
        responses = list(call(iter(requests), timeout=10))
    out = {"count": len(responses), "valid_host": responses[0].valid_host,
           "original_list": responses[0].original_request.HasField("list_services"),
           "services": [s.name for s in responses[0].list_services_response.service]}
    files = []
    for response in responses[1:4]:
        protos = response.file_descriptor_response.file_descriptor_proto
        files.append(len(protos))
        f = descriptor_pb2.FileDescriptorProto.FromString(protos[0])
        pool = descriptor_pool.DescriptorPool()
        pool.Add(f)
        service = pool.FindServiceByName("olv_dashboard.Dashboard")
        out["file"] = f.name
        out["package"] = f.package
        out["methods"] = len(service.methods)
        out["echo_input"] = service.FindMethodByName("Echo").input_type.full_name
        out["first_method"] = service.methods[0].name
        out["commented"] = len(f.source_code_info.location) > 0
    out["files"] = files
    out["missing"] = [responses[4].error_response.error_code, responses[4].error_response.error_message]
    own = responses[5].file_descriptor_response.file_descriptor_proto
    out["own_file"] = descriptor_pb2.FileDescriptorProto.FromString(own[0]).name if own else ""
    return out


def h2_checks(port):
    """Raw requests whose answers must be exact, byte for byte."""
    import h2.config
    import h2.connection
    import h2.events

    sock = socket.create_connection(("127.0.0.1", int(port)))
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())

    def request(path, extra=()):
        sid = conn.get_next_available_stream_id()
        headers = [(":method", "POST"), (":scheme", "http"), (":authority", "127.0.0.1"), (":path", path),
                   ("content-type", "application/grpc"), ("te", "trailers")] + list(extra)
        conn.send_headers(sid, headers)
        return sid

    results = {}

    def pump(until, timeout=5.0):
        deadline = time.time() + timeout
        while not until() and time.time() < deadline:
            sock.settimeout(max(0.01, deadline - time.time()))
            try:
                data = sock.recv(65536)
            except socket.timeout:
                break
            if not data:
                break
            for event in conn.receive_data(data):
                sid = getattr(event, "stream_id", None)
                if sid is None:
                    continue
                r = results.setdefault(sid, {"headers": [], "data": 0, "trailers": None, "ended": False})
                if isinstance(event, h2.events.ResponseReceived):
                    r["headers"] = [[k, v] for k, v in event.headers]
                elif isinstance(event, h2.events.DataReceived):
                    r["data"] += len(event.data)
                    conn.acknowledge_received_data(event.flow_controlled_length, sid)
                elif isinstance(event, h2.events.TrailersReceived):
                    r["trailers"] = [[k, v] for k, v in event.headers]
                elif isinstance(event, h2.events.StreamEnded):
                    r["ended"] = True
                elif isinstance(event, h2.events.StreamReset):
                    r["reset"] = event.error_code
            sock.sendall(conn.data_to_send())

    out = {}
    # An empty body.
    sid = request("/olv_dashboard.Dashboard/Echo")
    conn.end_stream(sid)
    sock.sendall(conn.data_to_send())
    pump(lambda: results.get(sid, {}).get("ended"))
    out["empty"] = results.get(sid)
    # A compressed request.
    sid = request("/olv_dashboard.Dashboard/Echo", [("grpc-encoding", "gzip")])
    conn.send_data(sid, b"\x00\x00\x00\x00\x00", end_stream=True)
    sock.sendall(conn.data_to_send())
    pump(lambda: results.get(sid, {}).get("ended"))
    out["gzip"] = results.get(sid)
    # A prefix over the 64 MiB limit, with none of the payload sent.
    sid = request("/olv_dashboard.Dashboard/Echo")
    conn.send_data(sid, b"\x00" + (67108865).to_bytes(4, "big"))
    sock.sendall(conn.data_to_send())
    pump(lambda: results.get(sid, {}).get("ended"))
    out["oversized"] = results.get(sid)
    # The compressed flag.
    sid = request("/olv_dashboard.Dashboard/Echo")
    conn.send_data(sid, b"\x01\x00\x00\x00\x00", end_stream=True)
    sock.sendall(conn.data_to_send())
    pump(lambda: results.get(sid, {}).get("ended"))
    out["flagged"] = results.get(sid)
    # Request trailers, then a whole call.
    sid = request("/olv_dashboard.Dashboard/Echo", [("x-seen", "header")])
    conn.send_data(sid, b"\x00\x00\x00\x00\x03\x0a\x01z")
    conn.send_headers(sid, [("x-seen", "trailer")], end_stream=True)
    sock.sendall(conn.data_to_send())
    pump(lambda: results.get(sid, {}).get("ended"))
    out["with_trailers"] = results.get(sid)
    sock.close()
    return out


def main(argv):
    mode = argv[1]
    if mode == "echo":
        result = echo(argv[2], argv[3], argv[4], argv[5] if len(argv) > 5 else None)
    elif mode == "status":
        result = status(argv[2], argv[3], argv[4])
    elif mode == "reflect":
        result = reflect(argv[2], argv[3])
    elif mode == "h2":
        result = h2_checks(argv[2])
    else:
        raise SystemExit("unknown mode " + mode)
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv)
