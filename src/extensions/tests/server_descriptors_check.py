"""Idle connections cannot use up the core's descriptors (through olv-ipc).

  server_descriptors_check.py OLV_IPC TMP_DIR

olv-ipc starts with a soft limit of 256 open files and a hard one of 1024,
as a desktop session may give it; the core raises its soft limit to the
hard one. 1,100 connections to the extension web server each get a page and
stay open. Meanwhile a native call, refresh_extensions and a page request on
a new connection still work, and a request head over 8 KiB is answered 431.
Prints one line per failed check and exits 1 when any failed.
"""
import http.client
import os
import resource
import socket
import sys

from native_ipc import Ipc, check, finish, fresh_folder, write_extension

OLV_IPC, TMP = sys.argv[1], sys.argv[2]
CONNECTIONS = 1100


def open_files_limit(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max open files"):
                return [int(v) for v in line.split()[3:5]]
    return None


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = CONNECTIONS + 200
    if hard != resource.RLIM_INFINITY and hard < want:
        print("FAILED: this check needs %d open files of its own; the hard limit is %d" % (want, hard))
        sys.exit(1)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), hard))

    data = fresh_folder(os.path.join(TMP, "data"))
    write_extension(data, "pages", ["native_code"], "cat > /dev/null\necho '{\"ok\":true,\"result\":\"native\"}'")
    with open(os.path.join(TMP, "olv-ipc.log"), "wb") as log:
        ipc = Ipc(OLV_IPC, data, log, prefix=["prlimit", "--nofile=256:1024", "--"])
        ok, r = ipc.call("refresh_extensions", {})
        check(ok, "refresh_extensions: %r" % (r,))
        check(open_files_limit(ipc.proc.pid) == [1024, 1024],
              "the soft limit is raised to the hard one: %r" % open_files_limit(ipc.proc.pid))
        ok, base = ipc.call("get_extension_base_url", {})
        check(ok and base.startswith("http://127.0.0.1:"), "get_extension_base_url: %r" % ((ok, base),))
        port = int(base.rsplit(":", 1)[1]) if ok else 0
        request = ("GET /pages/ HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port).encode()

        held = []
        for _ in range(CONNECTIONS):
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            held.append(s)
            s.sendall(request)
            try:
                if not s.recv(64).startswith(b"HTTP/1.1 200"):
                    break
            except OSError:
                break
        check(len(held) == CONNECTIONS, "every connection got its page: the %dth did not" % len(held))

        ok, r = ipc.call("extension_invoke_native", {"extensionId": "pages", "functionName": "f", "args": None})
        check((ok, r) == (True, "native"), "a native call: %r" % ((ok, r),))
        ok, r = ipc.call("refresh_extensions", {})
        check(ok, "refresh_extensions with the connections open: %r" % (r,))
        page = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        page.request("GET", "/pages/")
        res = page.getresponse()
        body = res.read()
        check(res.status == 200 and b"<title>pages</title>" in body, "a new page request: %d %r" % (res.status, body))
        page.close()

        big = socket.create_connection(("127.0.0.1", port), timeout=60)
        big.sendall(("GET /pages/ HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Pad: %s\r\n\r\n"
                     % (port, "a" * 9000)).encode())
        reply = b""
        while True:
            piece = big.recv(4096)
            if not piece:
                break
            reply += piece
        big.close()
        check(reply.startswith(b"HTTP/1.1 431 Request Header Fields Too Large\r\n"), "an oversized head: %r" % reply[:80])

        fds = len(os.listdir("/proc/%d/fd" % ipc.proc.pid))
        print("olv-ipc holds %d descriptors with %d connections open" % (fds, CONNECTIONS), flush=True)
        for s in held:
            s.close()
        ipc.close()
    finish()


main()
