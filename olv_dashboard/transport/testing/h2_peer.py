"""A client connection on python3-h2 for the tests that drive the dashboard
server from outside, and the pieces those tests share: gRPC message frames,
protobuf varints and the running of a script's cases."""
import os
import select
import socket
import struct
import tempfile
import time

import h2.config
import h2.connection
import h2.events


def grpc_frame(payload):
    return b"\x00" + struct.pack(">I", len(payload)) + payload


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


class H2:
    """One connection whose frames are sent as the test says. `results` maps
    a stream to what came back: its header fields (trailers included), its
    data, whether it is done and, when the server reset it, the code."""

    def __init__(self, port, settings=None):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.conn = h2.connection.H2Connection(
            config=h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
        self.conn.initiate_connection()
        if settings:
            self.conn.update_settings(settings)
        self.results = {}
        self.closed = False
        self.pongs = 0
        self.flush()

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.sock.sendall(data)

    @staticmethod
    def headers(path, extra=()):
        return [(":method", "POST"), (":scheme", "http"), (":path", path), (":authority", "127.0.0.1"),
                ("content-type", "application/grpc"), ("te", "trailers")] + list(extra)

    def start(self, path, extra=(), end_stream=False, send=True):
        sid = self.conn.get_next_available_stream_id()
        self.conn.send_headers(sid, self.headers(path, extra), end_stream=end_stream)
        self.results[sid] = {"headers": [], "data": b"", "done": False}
        if send:
            self.flush()
        return sid

    def call(self, path, body, extra=()):
        sid = self.start(path, extra, send=False)
        self.conn.send_data(sid, body, end_stream=True)
        self.flush()
        return sid

    def queue_call(self, path, body, reset=False, extra=()):
        """A whole call, and a reset (CANCEL) right behind it, queued unsent."""
        sid = self.start(path, extra, send=False)
        self.conn.send_data(sid, body, end_stream=True)
        if reset:
            self.conn.reset_stream(sid, error_code=8)
        return sid

    def events(self, timeout, acknowledge=True):
        """What came within `timeout`; received data is acknowledged (the
        window reopened) only with `acknowledge`."""
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            return []
        try:
            data = self.sock.recv(1 << 20)
        except OSError:
            data = b""
        if not data:
            self.closed = True
            return []
        try:
            events = self.conn.receive_data(data)
        except Exception:  # frames for streams this side has already closed
            return []
        for e in events:
            res = self.results.get(getattr(e, "stream_id", None))
            if isinstance(e, (h2.events.ResponseReceived, h2.events.TrailersReceived)) and res is not None:
                res["headers"] += list(e.headers)
            elif isinstance(e, h2.events.DataReceived):
                if res is not None:
                    res["data"] += e.data
                if acknowledge:
                    self.conn.acknowledge_received_data(e.flow_controlled_length, e.stream_id)
            elif isinstance(e, (h2.events.StreamEnded, h2.events.StreamReset)) and res is not None:
                res["done"] = True
                if isinstance(e, h2.events.StreamReset):
                    res["reset"] = e.error_code
            elif isinstance(e, h2.events.PingAckReceived):
                self.pongs += 1
            elif isinstance(e, h2.events.ConnectionTerminated):
                self.closed = True
        try:
            self.flush()
        except OSError:
            self.closed = True
        return events

    def wait(self, sid, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not self.results[sid]["done"] and not self.closed and time.monotonic() < deadline:
            self.events(max(0.0, deadline - time.monotonic()))
        return self.results[sid]

    def grpc_status(self, sid):
        """The stream's gRPC status as text, "reset" once the server reset it, else None."""
        res = self.results.get(sid, {})
        for name, value in res.get("headers", []):
            if name == "grpc-status":
                return value
        return "reset" if "reset" in res else None

    def status(self, sid, timeout=10.0):
        self.wait(sid, timeout)
        value = self.grpc_status(sid)
        return int(value) if value not in (None, "reset") else None

    def sync(self, timeout=30.0):
        """True once the server answered a PING sent behind everything so far."""
        expected = self.pongs + 1
        self.conn.ping(b"olv-sync")
        self.flush()
        deadline = time.monotonic() + timeout
        while self.pongs < expected and not self.closed and time.monotonic() < deadline:
            self.events(0.2)
        return self.pongs >= expected

    def wait_closed(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            self.events(0.2)
        return self.closed

    def close(self):
        self.sock.close()


def fresh_folder(under):
    """A new folder of this run's own below `under` (made when missing)."""
    os.makedirs(under, exist_ok=True)
    return tempfile.mkdtemp(dir=under)


def run_cases(cases, failures, only_variable):
    """Runs the cases (all, or those named in the environment variable,
    comma-separated) and answers the exit status."""
    only = os.environ.get(only_variable)
    for case in cases:
        if only and case.__name__ not in only.split(","):
            continue
        began = time.monotonic()
        print("--", case.__name__, flush=True)
        case()
        print("   %.1f s" % (time.monotonic() - began), flush=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0
