"""The dashboard server against clients that would stall it or exhaust its
memory, checked from outside: python3-grpcio for the clients that play by
the rules, python3-h2 for the others.

  overload_acceptance.py BINARY PB2_DIR TMP_DIR [address-sanitizer]

With "address-sanitizer" (the server is built with it) each memory budget
also allows for the sanitizer's own memory: the freed blocks it holds back
and its shadow of them and of the budget.

Each case starts its own olv-dashboard-dev:
- reset flood: RegisterUser streams, each reset in the same write that ends
  its request, register (almost) nobody, while another client's calls are
  answered; 1,200 on one connection make the HTTP/2 library end it after
  1,000 resets, and the calls it carried are dropped too;
- a storage endpoint that accepts and never answers: the InitUpload calls
  sent to it fail with the storage deadline's "request has timed out", or at
  once as busy past the store's share of the workers, and another user's
  Login is answered while they wait;
- unauthenticated 48 MiB UploadChunk requests on many connections: past the
  server's memory budget new streams get status 8, the server stays up and
  well under 1 GiB, and serves again afterwards;
- 60 concurrent logins grow the server by at most one hash's memory a core,
  and the memory is back when they are done;
- a client that takes no reply bytes asks for 40 listings of a large
  workspace: they are made one at a time, the server's memory stays bounded
  and comes back when the connection ends.
Prints one line per failed check and exits 1 when any failed.
"""
import concurrent.futures
import ctypes
import json
import os
import re
import select
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time

import grpc
import h2.settings

BINARY, PB2_DIR, TMP = sys.argv[1], sys.argv[2], sys.argv[3]
ADDRESS_SANITIZER = sys.argv[4:5] == ["address-sanitizer"]
sys.path.insert(0, PB2_DIR)
import olv_dashboard_pb2 as pb  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stored_docs import all_docs, db_path, get_doc  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "olv_dashboard",
                                "transport", "testing"))
from h2_peer import H2, fresh_folder, grpc_frame, run_cases, varint  # noqa: E402

MiB = 1 << 20
FAILURES = []
SERVICE = "/olv_dashboard.Dashboard/"


# AddressSanitizer's defaults: freed blocks held back before reuse, and one
# byte of shadow for each eight of memory.
SANITIZER_QUARANTINE = 256 * MiB


def budget(nbytes):
    """A memory budget of `nbytes`, with AddressSanitizer's own memory on top
    when the server is built with it."""
    if not ADDRESS_SANITIZER:
        return nbytes
    return (nbytes + SANITIZER_QUARANTINE) * 9 // 8


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        FAILURES.append(what)


def end_with_this_process():
    """In the child: it is sent SIGTERM when this test ends, however it ends."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Server:
    def __init__(self, name):
        self.data = os.path.join(TMP, name)
        os.makedirs(self.data, exist_ok=True)
        self.log = open(os.path.join(TMP, name + ".log"), "wb")
        self.proc = subprocess.Popen([BINARY, "--listen", "127.0.0.1:0", "--data-dir", self.data],
                                     stdout=subprocess.PIPE, stderr=self.log, preexec_fn=end_with_this_process)
        line = self.proc.stdout.readline().decode()
        m = re.match(r"listening (\d+)", line)
        if not m:
            raise SystemExit("server did not start: %r" % line)
        self.port = int(m.group(1))
        self.channel = grpc.insecure_channel("127.0.0.1:%d" % self.port,
                                             options=[("grpc.max_receive_message_length", 64 * MiB)])

    def status_field(self, field):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        return 0

    def peak_rss(self):
        return self.status_field("VmHWM")

    def rss(self):
        return self.status_field("VmRSS")

    def alive(self):
        return self.proc.poll() is None

    def call(self, name, request, reply_type, token=None, channel=None, timeout=60):
        stub = (channel or self.channel).unary_unary(SERVICE + name, request_serializer=type(request).SerializeToString,
                                                     response_deserializer=reply_type.FromString)
        metadata = [("authorization", token)] if token is not None else None
        try:
            return 0, stub(request, metadata=metadata, timeout=timeout)
        except grpc.RpcError as e:
            return e.code().value[0], e.details()

    def user(self, name):
        code, r = self.call("RegisterUser", pb.RegisterUserObj(username=name, password="pw " + name, fullName=name,
                                                               email=name + "@example.com"), pb.StandardReply)
        check(code == 0, "register %s%s" % (name, "" if code == 0 else ": %r" % ((code, r),)))
        return self.login(name)

    def login(self, name, channel=None):
        code, r = self.call("Login", pb.LoginObj(username=name, password="pw " + name), pb.LoginReply,
                            channel=channel)
        check(code == 0, "login %s%s" % (name, "" if code == 0 else ": %r" % ((code, r),)))
        return r.token if code == 0 else ""

    def get_info_ok(self):
        return self.call("GetInfo", pb.GetInfoObj(), pb.GetInfoReply, timeout=30)[0] == 0

    def stop(self):
        self.channel.close()
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


class Prober(threading.Thread):
    """Another client's GetInfo, one call after the other, until stopped."""

    def __init__(self, server):
        super().__init__(daemon=True)
        self.server, self.stop, self.answered, self.failed, self.slowest = server, False, 0, [], 0.0

    def run(self):
        channel = grpc.insecure_channel("127.0.0.1:%d" % self.server.port)
        while not self.stop:
            began = time.monotonic()
            code, r = self.server.call("GetInfo", pb.GetInfoObj(), pb.GetInfoReply, channel=channel, timeout=60)
            self.slowest = max(self.slowest, time.monotonic() - began)
            if code == 0:
                self.answered += 1
            else:
                self.failed.append((code, r))
        channel.close()

    def finish(self):
        self.stop = True
        self.join(90)


def flood_users(data):
    return [k for k in all_docs(data, "user") if k.startswith("flood")]


def register_body(name):
    return grpc_frame(pb.RegisterUserObj(username=name, password="pw", fullName=name,
                                         email=name + "@example.com").SerializeToString())


def case_reset_flood():
    server = Server("reset-flood")
    try:
        prober = Prober(server)
        prober.start()
        c = H2(server.port)
        check(c.sync(), "the flood's connection is set up")
        sent = 0
        for round_ in range(6):
            for i in range(100):
                c.queue_call(SERVICE + "RegisterUser", register_body("flood%d" % sent), reset=True)
                sent += 1
            c.flush()
        check(c.sync(), "the server answers a PING behind %d reset calls" % sent)
        # A call sent afterwards on the same connection runs.
        sid = c.queue_call(SERVICE + "RegisterUser", register_body("after-flood"))
        c.flush()
        answered = c.wait(sid, 60)
        check(answered["done"] and "reset" not in answered, "a call after the flood is answered")
        c.close()
        time.sleep(1.0)  # calls that did run would have registered by now
        registered = len(flood_users(server.data))
        check(registered <= sent // 20, "reset calls are dropped before they run (%d of %d ran)" % (registered, sent))
        check(get_doc(server.data, "user", "after-flood") is not None or
              any(d.get("username") == "after-flood" for d in all_docs(server.data, "user").values()),
              "the call after the flood registered its user")

        # 1,200 at once: the HTTP/2 library ends the connection after 1,000
        # resets, and what it carried is dropped with it.
        before = len(flood_users(server.data))
        c = H2(server.port)
        c.sync()
        for i in range(1200):
            c.queue_call(SERVICE + "RegisterUser", register_body("flood-b%d" % i), reset=True)
            if i % 100 == 99:
                try:
                    c.flush()
                except OSError:
                    break
        check(c.wait_closed(), "1,200 resets on one connection end it")
        c.close()
        time.sleep(1.0)
        ran = len(flood_users(server.data)) - before
        check(ran <= 60, "calls of the ended connection are dropped (%d of 1200 ran)" % ran)
        prober.finish()
        check(server.alive() and server.get_info_ok(), "the server serves after the reset floods")
        check(prober.answered > 0 and not prober.failed,
              "another client's GetInfo was answered throughout (%d answered, failures %r, slowest %.2f s)"
              % (prober.answered, prober.failed[:3], prober.slowest))
    finally:
        server.stop()


class Blackhole:
    """A TCP port that takes connections into its backlog and never answers."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4096)
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


def pool_size():
    return min(max(4 * len(os.sched_getaffinity(0)), 8), 256)


def case_blackholed_endpoint():
    server = Server("blackhole")
    hole = Blackhole()
    try:
        mallory = server.user("mallory")
        server.user("victim")
        code, added = server.call("AddWorkspace", pb.AddWorkspaceObj(name="Dead end"), pb.ObjectAddedReply, mallory)
        check(code == 0, "workspace%s" % ("" if code == 0 else ": %r" % ((code, added),)))
        code, r = server.call("CreateArtifactEndpoint", pb.CreateArtifactEndpointObj(
            workspace_id=added.created_id, name="hole", provider="s3", endpoint="http://127.0.0.1:%d" % hole.port,
            region="us-east-1", bucket="bkt", public_base_url="http://example.com", path_style=True,
            access_key_id="AKID", secret_access_key="secret", set_active=True), pb.ObjectAddedReply, mallory)
        check(code == 0, "endpoint%s" % ("" if code == 0 else ": %r" % ((code, r),)))
        calls = 64
        stub = server.channel.unary_unary(SERVICE + "InitUpload", request_serializer=pb.InitUploadObj.SerializeToString,
                                          response_deserializer=pb.InitUploadReply.FromString)
        futures = [stub.future(pb.InitUploadObj(filename="f%d" % i, file_size=10, workspace_id=added.created_id),
                               metadata=[("authorization", mallory)], timeout=120) for i in range(calls)]
        # Wait until the refused ones are back: those let in are at the store.
        deadline = time.monotonic() + 60
        while sum(f.done() for f in futures) < calls - pool_size() // 4 and time.monotonic() < deadline:
            time.sleep(0.05)
        victim_channel = grpc.insecure_channel("127.0.0.1:%d" % server.port)
        token = server.login("victim", channel=victim_channel)
        info = server.call("GetUserInfo", pb.GetUserInfoObj(), pb.GetUserInfoReply, token, channel=victim_channel)
        waiting = sum(not f.done() for f in futures)
        check(token != "" and info[0] == 0 and waiting > 0,
              "another user's Login and GetUserInfo are answered while %d InitUpload calls wait on the store"
              % waiting)
        outcomes = {}
        for f in futures:
            try:
                f.result()
                outcome = (0, "")
            except grpc.RpcError as e:
                outcome = (e.code().value[0], e.details())
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
        timed_out = outcomes.get((13, "Failed to create artifact storage bucket bkt: request has timed out"), 0)
        busy = outcomes.get((14, "Artifact storage is busy; try again later"), 0)
        share = max(pool_size() // 4, 2)
        check(timed_out + busy == calls and 0 < timed_out <= share,
              "InitUpload calls end by the storage deadline (%d) or as busy (%d), at most %d at the store: %r"
              % (timed_out, busy, share, outcomes))
        victim_channel.close()
    finally:
        hole.close()
        server.stop()


def upload_chunk_body(size):
    """An UploadChunk request whose chunk has `size` bytes, without a token."""
    return grpc_frame(b"\x12" + varint(size) + b"\0" * size)


def pump(conns, body, sending, seconds, idle_stop=3.0):
    """Sends the streams' bytes of `body` as the windows allow: `sending`
    maps a connection to {stream: [bytes to send, bytes sent]}, and a stream
    whose bytes to send are the whole body ends with them. Stops after
    `seconds`, or once nothing moved for `idle_stop`."""
    view = memoryview(body)
    deadline = time.monotonic() + seconds
    last = time.monotonic()
    while time.monotonic() < deadline and time.monotonic() - last < idle_stop:
        moved = False
        for c in conns:
            if c.closed:
                continue
            for sid, state in sending[c].items():
                limit, off = state
                if off >= limit or c.results[sid]["done"] or c.grpc_status(sid):
                    continue
                window = min(c.conn.local_flow_control_window(sid), c.conn.max_outbound_frame_size)
                while window > 0 and off < limit:
                    n = min(window, limit - off)
                    try:
                        c.conn.send_data(sid, view[off:off + n].tobytes(), end_stream=off + n == len(body))
                    except Exception:  # the server closed the stream meanwhile
                        break
                    off += n
                    moved = True
                    window = min(c.conn.local_flow_control_window(sid), c.conn.max_outbound_frame_size)
                state[1] = off
            try:
                c.flush()
            except OSError:
                c.closed = True
        if moved:
            last = time.monotonic()
        readable, _, _ = select.select([c.sock for c in conns if not c.closed], [], [], 0.05)
        for c in conns:
            if c.sock in readable:
                c.events(0)


def wait_rss_back(server, baseline, within, seconds=30.0):
    """The server's resident memory once it is `within` `baseline`, or after `seconds`."""
    deadline = time.monotonic() + seconds
    rss = server.rss()
    while rss > baseline + within and time.monotonic() < deadline:
        time.sleep(0.2)
        rss = server.rss()
    return rss


def case_request_budget():
    server = Server("request-budget")
    try:
        baseline = server.rss()
        prober = Prober(server)
        prober.start()
        # Streams that announce 48 MiB and never end, on many connections:
        # more than the budget's worth arrives within the initial windows.
        body = upload_chunk_body(48 * MiB)
        conns, sending = [], {}
        for _ in range(24):
            c = H2(server.port)
            c.sync()
            sending[c] = {}
            for _ in range(60):
                sid = c.start(SERVICE + "UploadChunk", send=False)
                sending[c][sid] = [len(body) - 1, 0]
            c.flush()
            conns.append(c)
        pump(conns, body, sending, 20.0)
        # Then whole requests on connections of their own, reset as soon as
        # they are sent.
        resetting = []
        for _ in range(8):
            c = H2(server.port)
            sid = c.start(SERVICE + "UploadChunk", send=False)
            sending[c] = {sid: [len(body), 0]}
            resetting.append((c, sid))
        pump([c for c, _ in resetting], body, sending, 30.0)
        for c, sid in resetting:
            try:
                c.conn.reset_stream(sid, error_code=8)
                c.flush()
            except Exception:
                pass
        conns += [c for c, _ in resetting]
        peak = server.peak_rss()
        refused = sum(1 for c in conns for sid in sending[c] if c.grpc_status(sid) in ("8", "reset"))
        check(server.alive(), "the server is up beside %d streams of 48 MiB" % sum(len(b) for b in sending.values()))
        check(refused > 0, "past the budget streams are refused with status 8 (%d)" % refused)
        check(peak < budget(1024 * MiB),
              "peak RSS under the flood %.0f MiB < %.0f MiB" % (peak / MiB, budget(1024 * MiB) / MiB))
        for c in conns:
            c.close()
        prober.finish()
        check(server.get_info_ok(), "the server serves once the flood has gone")
        check(prober.answered > 0, "another client's GetInfo was answered during the flood (%d, failures %r)"
              % (prober.answered, prober.failed[:3]))
        after = wait_rss_back(server, baseline, budget(200 * MiB))
        check(after <= baseline + budget(200 * MiB), "RSS after the flood %.0f MiB, within %.0f MiB of %.0f MiB"
              % (after / MiB, budget(200 * MiB) / MiB, baseline / MiB))
    finally:
        server.stop()


def add_bulk_entries(data, workspace_key, sample_key, count):
    """`count` copies of a stored top-level folder with long names of their own."""
    base = get_doc(data, "workspace_file", sample_key)
    con = sqlite3.connect(db_path(data), timeout=30)
    try:
        with con:
            rows = []
            for i in range(count):
                name = "bulk-%06d-" % i + "n" * 180
                doc = dict(base, name=name, path="/" + name)
                rows.append(("bulk%06d" % i, json.dumps(doc)))
            con.executemany('INSERT INTO "workspace_file"(key, doc) VALUES (?, ?)', rows)
    finally:
        con.close()


def case_reply_budget():
    server = Server("reply-budget")
    try:
        owner = server.user("owner")
        code, added = server.call("AddWorkspace", pb.AddWorkspaceObj(name="Big"), pb.ObjectAddedReply, owner)
        check(code == 0, "workspace%s" % ("" if code == 0 else ": %r" % ((code, added),)))
        team = added.created_id
        code, folder = server.call("CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="seed"),
                                   pb.ObjectAddedReply, owner)
        check(code == 0, "folder%s" % ("" if code == 0 else ": %r" % ((code, folder),)))
        add_bulk_entries(server.data, team, folder.created_id, 40000)
        request = pb.ListWorkspaceFilesObj(workspace_id=team, recursive=True)
        code, listed = server.call("ListWorkspaceFiles", request, pb.ListWorkspaceFilesReply, owner)
        size = listed.ByteSize() if code == 0 else 0
        check(code == 0 and len(listed.files) == 40001, "the listing has every entry (%d bytes)%s"
              % (size, "" if code == 0 else ": %r" % ((code, listed),)))
        baseline = server.rss()

        c = H2(server.port, {h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0})
        c.sync()
        body = grpc_frame(request.SerializeToString())
        for _ in range(40):
            c.queue_call(SERVICE + "ListWorkspaceFiles", body, extra=[("authorization", owner)])
        c.flush()
        # Reads what comes and never opens a window: the replies stay with the server.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not c.closed:
            c.events(0.2, acknowledge=False)
        peak = server.peak_rss()
        check(server.alive() and server.get_info_ok(), "the server serves beside a client that takes no replies")
        # Listings are known to be larger than the reply budget by now: they
        # are made one at a time, and none while one waits for the client.
        # Making one takes a few times its size besides its queued bytes.
        begun = sum(1 for r in c.results.values() if r["headers"])
        check(begun == 1 and peak - baseline < budget(6 * size + 64 * MiB),
              "40 listings of %.0f MiB for a silent client: %d begun, the server grew %.0f MiB"
              % (size / MiB, begun, (peak - baseline) / MiB))
        c.close()
        after = wait_rss_back(server, baseline, budget(64 * MiB))
        check(after <= baseline + budget(64 * MiB), "RSS once the silent client has gone %.0f MiB, within %.0f MiB of "
              "%.0f MiB" % (after / MiB, budget(64 * MiB) / MiB, baseline / MiB))
    finally:
        server.stop()


def case_login_burst():
    server = Server("login-burst")
    try:
        for i in range(4):
            server.user("burst%d" % i)
        baseline = server.rss()
        peak_before = server.peak_rss()
        channels = [grpc.insecure_channel("127.0.0.1:%d" % server.port) for _ in range(60)]
        with concurrent.futures.ThreadPoolExecutor(60) as pool:
            results = list(pool.map(lambda i: server.call("Login", pb.LoginObj(username="burst%d" % (i % 4),
                                                                               password="wrong"),
                                                          pb.LoginReply, channel=channels[i])[0], range(60)))
        for ch in channels:
            ch.close()
        check(all(code == 16 for code in results), "60 concurrent logins with a wrong password get status 16")
        cores = len(os.sched_getaffinity(0))
        grown = max(server.peak_rss(), peak_before) - baseline
        # Each hash takes 19 MiB; one a core runs at a time.
        check(grown < budget(cores * 20 * MiB + 64 * MiB),
              "60 concurrent logins grew the server by %.0f MiB (%d cores)" % (grown / MiB, cores))
        after = server.rss()
        check(after < baseline + budget(32 * MiB), "after the burst the server holds %.0f MiB, %.0f MiB before"
              % (after / MiB, baseline / MiB))
    finally:
        server.stop()


def main():
    global TMP
    TMP = fresh_folder(TMP)
    if ADDRESS_SANITIZER:
        print("Under AddressSanitizer each memory budget B is (B + %d MiB of freed blocks held back) * 9/8 for the "
              "shadow" % (SANITIZER_QUARANTINE // MiB), flush=True)
    return run_cases([case_reset_flood, case_login_burst, case_blackholed_endpoint, case_request_budget,
                      case_reply_budget], FAILURES, "OVERLOAD_CASES")


if __name__ == "__main__":
    sys.exit(main())
