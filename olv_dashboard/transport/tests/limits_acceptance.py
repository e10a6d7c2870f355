"""Hostile and slow clients against olv-dashboard-dev, from python3-h2/hpack.

  limits_acceptance.py BINARY TMP_DIR

Each case starts its own server, drives it over loopback and reads the
server's peak resident set (VmHWM in /proc/PID/status):

  - header bomb: one header block that references a 4 KB table entry
    200,000 times, on 10 connections (peak under 512 MiB);
  - unfinished streams: 6 connections x 100 streams that each announce a
    63 MiB message and send as fast as the windows allow, never ending
    (peak under 1 GiB);
  - zero receive window: one connection that takes no reply bytes and sends
    40 Echo calls of 50 MiB (peak under 1 GiB);
  - a connection stalled in the preface is closed, and a request stalled
    after its headers is reset, within 60 s;
  - with the connection cap reached by idle sockets, a new GetInfo succeeds
    within 5 s;
  - an oversized authorization token gets status 16 on its own call, and the
    next call on the same connection succeeds;
  - the server advertises its stream limit and header list limit.

Prints one line per failed check and exits 1 when any failed.
"""
import os
import re
import resource
import select
import socket
import struct
import subprocess
import sys
import threading
import time

import h2.exceptions
import h2.settings
import hpack

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from h2_peer import H2, fresh_folder, grpc_frame, run_cases, varint  # noqa: E402

BINARY, TMP = sys.argv[1], sys.argv[2]
MiB = 1 << 20
FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    else:
        print("ok:", what, flush=True)


class Server:
    def __init__(self, name, nofile=None):
        data = os.path.join(TMP, name)
        os.makedirs(data, exist_ok=True)
        self.log = open(os.path.join(TMP, name + ".log"), "wb")

        def limit():
            if nofile:
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))

        self.proc = subprocess.Popen([BINARY, "--listen", "127.0.0.1:0", "--data-dir", data],
                                     stdout=subprocess.PIPE, stderr=self.log, preexec_fn=limit)
        line = self.proc.stdout.readline().decode()
        m = re.match(r"listening (\d+)", line)
        if not m:
            raise SystemExit("server did not start: %r" % line)
        self.port = int(m.group(1))

    def peak_rss(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        return 0

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


# Raw frames, for what the h2 library would refuse to send.
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def hpack_int(value, prefix_bits, first):
    top = (1 << prefix_bits) - 1
    if value < top:
        return bytes([first | value])
    out = [first | top]
    value -= top
    while value >= 128:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def hpack_string(text):
    return hpack_int(len(text), 7, 0) + text


def request_block(path):
    """A gRPC request head from static-table references and plain literals."""
    return (b"\x83\x86"  # :method POST, :scheme http
            + hpack_int(4, 4, 0) + hpack_string(path)  # :path, not indexed
            + hpack_int(1, 4, 0) + hpack_string(b"127.0.0.1")  # :authority
            + hpack_int(31, 4, 0) + hpack_string(b"application/grpc")  # content-type
            + b"\x00" + hpack_string(b"te") + hpack_string(b"trailers"))


def header_frames(stream, block, end_stream):
    frames = []
    pieces = [block[i:i + 16384] for i in range(0, len(block), 16384)] or [b""]
    for i, piece in enumerate(pieces):
        flags = (0x4 if i == len(pieces) - 1 else 0) | (0x1 if end_stream and i == 0 else 0)
        frames.append(frame(0x1 if i == 0 else 0x9, flags, stream, piece))
    return b"".join(frames)


def raw_connect(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(PREFACE + frame(0x4, 0, 0, b""))
    return s


def read_frames(sock, until, timeout):
    """Reads frames until until(kind, flags, stream, payload) is true or time runs out; False on close."""
    buf = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r, _, _ = select.select([sock], [], [], max(0.0, deadline - time.monotonic()))
        if not r:
            continue
        try:
            chunk = sock.recv(1 << 16)
        except OSError:
            return False
        if not chunk:
            return False
        buf += chunk
        while len(buf) >= 9:
            length = int.from_bytes(buf[:3], "big")
            if len(buf) < 9 + length:
                break
            kind, flags, stream = buf[3], buf[4], int.from_bytes(buf[5:9], "big") & 0x7FFFFFFF
            payload, buf = buf[9:9 + length], buf[9 + length:]
            if until(kind, flags, stream, payload):
                return True
    return None


def echo_body(text):
    return grpc_frame(b"\x0a" + varint(len(text)) + text)


ECHO = "/olv_dashboard.Dashboard/Echo"
GET_INFO = "/olv_dashboard.Dashboard/GetInfo"
GET_USER_INFO = "/olv_dashboard.Dashboard/GetUserInfo"


def get_info_ok(port, timeout):
    c = H2(port)
    try:
        sid = c.call(GET_INFO, grpc_frame(b""))
        return c.status(sid, timeout) == 0
    finally:
        c.close()


def case_settings_and_token():
    server = Server("token")
    try:
        c = H2(server.port)
        c.events(2.0)
        remote = c.conn.remote_settings
        check(remote.max_concurrent_streams == 100, "the server advertises 100 streams (%s)"
              % remote.max_concurrent_streams)
        check(remote.max_header_list_size == 65536, "the server advertises a 64 KiB header list (%s)"
              % remote.max_header_list_size)
        # 70 KB fits the header decoder once Huffman-coded; 200 KB does not.
        for size in (70000, 200000):
            sid = c.call(GET_USER_INFO, grpc_frame(b""), [("authorization", "Bearer " + "a" * size)])
            check(c.status(sid) == 16, "a %d-byte token gets status 16 on its call" % size)
            try:
                sid = c.call(ECHO, echo_body(b"after the token"))
                ok = c.status(sid) == 0 and b"after the token" in c.results[sid]["data"]
            except h2.exceptions.ProtocolError:
                ok = False
            check(ok, "the next call on that connection succeeds after a %d-byte token" % size)
            if c.closed or c.conn.state_machine.state == h2.connection.ConnectionState.CLOSED:
                c.close()
                c = H2(server.port)
        c.close()
    finally:
        server.stop()


def case_header_bomb():
    server = Server("bomb")
    try:
        def bomb(references):
            # A literal that enters the table (index 62), then references to it.
            return request_block(b"/olv_dashboard.Dashboard/Echo") + b"\x40" + hpack_string(b"x-bomb") + \
                hpack_string(b"x" * 4000) + b"\xbe" * references

        # 125,000 references fit in 8 frames: each stream is answered on its own. 200,000 take 13
        # frames, more than the HTTP/2 library accepts in one block: that connection is closed.
        answerable = b"".join(header_frames(sid, bomb(125000), True) for sid in (1, 3, 5))
        too_long = header_frames(1, bomb(200000), True)
        socks = []
        for i in range(10):
            s = raw_connect(server.port)
            s.sendall(answerable if i < 8 else too_long)
            socks.append(s)
        answered = 0
        for s in socks[:8]:
            decoder = hpack.Decoder()
            statuses = {}

            def answered_all(kind, flags, stream, payload):
                if kind == 0x1:
                    fields = dict(decoder.decode(payload))
                    statuses[stream] = fields.get("grpc-status")
                return len(statuses) == 3

            if read_frames(s, answered_all, 20.0) and set(statuses.values()) == {"8"}:
                answered += 1
        check(answered == 8, "header bombs are answered with status 8 (%d of 8 connections)" % answered)
        closed = sum(read_frames(s, lambda *a: False, 20.0) is False for s in socks[8:])
        check(closed == 2, "blocks of too many frames close their connection (%d of 2)" % closed)
        check(server.alive() and get_info_ok(server.port, 5.0), "the server serves after header bombs")
        peak = server.peak_rss()
        check(peak < 512 * MiB, "peak RSS under header bombs %.0f MiB < 512 MiB" % (peak / MiB))
        for s in socks:
            s.close()
    finally:
        server.stop()


def pump_uploads(conns, bodies, seconds, idle_stop=2.0):
    """Sends each stream's body as the windows allow, never ending the streams."""
    deadline = time.monotonic() + seconds
    last_progress = time.monotonic()
    chunk = b"\0" * 16384
    while time.monotonic() < deadline and time.monotonic() - last_progress < idle_stop:
        progressed = False
        for c in conns:
            for sid, left in list(bodies[c].items()):
                if left <= 0:
                    continue
                window = min(c.conn.local_flow_control_window(sid), c.conn.max_outbound_frame_size)
                while window > 0 and left > 0:
                    n = min(window, left, len(chunk))
                    c.conn.send_data(sid, chunk[:n])
                    left -= n
                    progressed = True
                    window = min(c.conn.local_flow_control_window(sid), c.conn.max_outbound_frame_size)
                bodies[c][sid] = left
            try:
                c.flush()
            except OSError:
                pass
        if progressed:
            last_progress = time.monotonic()
        readable, _, _ = select.select([c.sock for c in conns], [], [], 0.05)
        for c in conns:
            if c.sock in readable:
                c.events(0)


def case_unfinished_streams():
    server = Server("unfinished")
    try:
        conns = [H2(server.port) for _ in range(6)]
        bodies = {}
        announced = 63 * MiB
        for c in conns:
            c.events(1.0)
            bodies[c] = {}
            for _ in range(100):
                sid = c.start(ECHO)
                c.conn.send_data(sid, b"\x00" + struct.pack(">I", announced))
                bodies[c][sid] = announced - 1  # the message never completes
            c.flush()
        pump_uploads(conns, bodies, 15.0)
        sent = sum(announced - left for b in bodies.values() for left in b.values())
        peak = server.peak_rss()
        print("unfinished streams: %.0f MiB taken by the server" % (sent / MiB))
        check(server.alive() and get_info_ok(server.port, 5.0), "the server serves beside unfinished streams")
        check(peak < 1024 * MiB, "peak RSS under unfinished streams %.0f MiB < 1 GiB" % (peak / MiB))
        for c in conns:
            c.close()
    finally:
        server.stop()


def case_zero_window():
    server = Server("zero-window")
    try:
        c = H2(server.port, {h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0})
        c.events(1.0)
        size = 50 * MiB
        text = b"z" * size
        message = b"\x0a" + varint(size) + text
        body = b"\x00" + struct.pack(">I", len(message)) + message
        payloads = {}
        for _ in range(40):
            payloads[c.start(ECHO)] = body
        c.flush()
        deadline = time.monotonic() + 20.0
        last_progress = time.monotonic()
        offsets = {sid: 0 for sid in payloads}
        while time.monotonic() < deadline and time.monotonic() - last_progress < 3.0:
            progressed = False
            for sid, body_bytes in payloads.items():
                off = offsets[sid]
                while off < len(body_bytes):
                    window = min(c.conn.local_flow_control_window(sid), c.conn.max_outbound_frame_size)
                    if window <= 0:
                        break
                    n = min(window, len(body_bytes) - off)
                    c.conn.send_data(sid, body_bytes[off:off + n], end_stream=off + n == len(body_bytes))
                    off += n
                    progressed = True
                offsets[sid] = off
            c.flush()
            if progressed:
                last_progress = time.monotonic()
            # Read what comes without ever opening a window: received data is not acknowledged.
            r, _, _ = select.select([c.sock], [], [], 0.05)
            if r:
                data = c.sock.recv(1 << 20)
                if not data:
                    break
                c.conn.receive_data(data)
                c.flush()
        sent = sum(offsets.values())
        peak = server.peak_rss()
        print("zero window: %.0f MiB taken by the server" % (sent / MiB))
        check(server.alive() and get_info_ok(server.port, 5.0), "the server serves beside a zero-window client")
        check(peak < 1024 * MiB, "peak RSS under a zero-window client %.0f MiB < 1 GiB" % (peak / MiB))
        c.close()
    finally:
        server.stop()


def case_stalls():
    server = Server("stalls")
    try:
        began = time.monotonic()
        preface = socket.create_connection(("127.0.0.1", server.port))
        preface.sendall(PREFACE[:5])
        stalled = raw_connect(server.port)
        stalled.sendall(header_frames(1, request_block(b"/olv_dashboard.Dashboard/Echo"), False))
        outcome = {}

        def watch_preface():
            outcome["preface"] = read_frames(preface, lambda *a: False, 60.0) is False
            outcome["preface_s"] = time.monotonic() - began

        def watch_stream():
            outcome["stream"] = read_frames(stalled, lambda kind, f, stream, p: kind == 0x3 and stream == 1,
                                            60.0) is True
            outcome["stream_s"] = time.monotonic() - began

        threads = [threading.Thread(target=watch_preface), threading.Thread(target=watch_stream)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        check(outcome["preface"], "a connection stalled in the preface is closed within 60 s (%.1f s)"
              % outcome["preface_s"])
        check(outcome["stream"], "a request stalled after its headers is reset within 60 s (%.1f s)"
              % outcome["stream_s"])
        preface.close()
        stalled.close()
    finally:
        server.stop()


def case_connection_cap():
    # The cap follows the descriptor limit: 256 leaves room for about 190 connections.
    server = Server("cap", nofile=256)
    try:
        idle = []
        for i in range(300):
            try:
                s = socket.create_connection(("127.0.0.1", server.port))
            except OSError:
                break
            if i % 2 == 0:
                s.sendall(PREFACE + frame(0x4, 0, 0, b""))
            idle.append(s)
        time.sleep(0.2)
        began = time.monotonic()
        ok = get_info_ok(server.port, 5.0)
        took = time.monotonic() - began
        check(ok and took < 5.0, "GetInfo succeeds within 5 s with the cap reached by idle sockets (%.2f s)"
              % took)
        oldest_closed = read_frames(idle[0], lambda *a: False, 5.0) is False
        check(oldest_closed, "the oldest idle connection was closed to make room")
        for s in idle:
            s.close()
    finally:
        server.stop()


def main():
    global TMP
    TMP = fresh_folder(TMP)
    return run_cases([case_settings_and_token, case_header_bomb, case_unfinished_streams, case_zero_window,
                      case_connection_cap, case_stalls], FAILURES, "LIMITS_CASES")


if __name__ == "__main__":
    sys.exit(main())
