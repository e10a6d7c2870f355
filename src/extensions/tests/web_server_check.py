"""Checks the extension web server from an independent HTTP client.

usage: web_server_check.py BASE_URL
The server's root must hold the fixture that web_server_test.cpp builds.
Prints every failed check and exits 1 when there was one.
"""
import http.client
import socket
import sys
import urllib.parse

base = urllib.parse.urlsplit(sys.argv[1])
host, port = base.hostname, base.port
failures = []

NO_STORE = [("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0"), ("Pragma", "no-cache"), ("Expires", "0")]


def check(condition, what):
    if not condition:
        failures.append(what)


def fetch(method, path, conn=None, headers=None):
    own = conn is None
    conn = conn or http.client.HTTPConnection(host, port, timeout=10)
    conn.request(method, path, headers=headers or {})
    res = conn.getresponse()
    body = res.read()
    if own:
        conn.close()
    return res.status, res.getheaders(), body


def header(headers, name):
    for k, v in headers:
        if k.lower() == name.lower():
            return v
    return None


def caching_after_type(headers):
    names = [k.lower() for k, _ in headers]
    if "content-type" not in names:
        return False
    i = names.index("content-type")
    return [(k, v) for k, v in headers[i + 1:i + 4]] == NO_STORE


def expect(method, path, status, content_type=None, body=None, body_prefix=None, conn=None, headers=None):
    got_status, got_headers, got_body = fetch(method, path, conn, headers)
    what = f"{method} {path}"
    check(got_status == status, f"{what}: status {got_status}, expected {status}")
    if content_type is not None:
        check(header(got_headers, "Content-Type") == content_type,
              f"{what}: content type {header(got_headers, 'Content-Type')!r}, expected {content_type!r}")
    if body is not None:
        check(got_body == body, f"{what}: body {got_body[:80]!r}, expected {body[:80]!r}")
    if body_prefix is not None:
        check(got_body.startswith(body_prefix), f"{what}: body {got_body[:120]!r} should start with {body_prefix!r}")
    if status != 405:
        check(caching_after_type(got_headers), f"{what}: no-store headers missing or misplaced: {got_headers}")
    return got_headers, got_body


JS = "application/javascript; charset=utf-8"
HTML = "text/html; charset=utf-8"
TEXT = "text/plain; charset=utf-8"

# An idle client and one that sent half a request must not hold up the others.
idle = socket.create_connection((host, port))
half = socket.create_connection((host, port))
half.sendall(b"GET /a/ HTTP/1.1\r\nHost: 127.0.0.1\r\n")

# Built-in files, with and without a query, on one kept-alive connection.
keep = http.client.HTTPConnection(host, port, timeout=10)
get_headers, bridge = expect("GET", "/bridge/extension-bridge.js?x=1", 200, JS, conn=keep)
check(b"olvExtensionBridge" in bridge, "the bridge script body")
head_headers, head_body = expect("HEAD", "/bridge/extension-bridge.js", 200, JS, body=b"", conn=keep)
check(header(head_headers, "Content-Length") == str(len(bridge)), "HEAD carries the GET length")
check([k for k, _ in head_headers] == [k for k, _ in get_headers], "HEAD has the GET headers")
expect("GET", "/shared/olv-extension-theme.css", 200, "text/css; charset=utf-8", conn=keep)
expect("GET", "//shared/olv-extension-theme.js", 200, JS, conn=keep)
keep.close()

# Other methods.
status, headers, body = fetch("POST", "/a/")
check((status, body) == (405, b"method not allowed"), f"POST: {status} {body!r}")
check(header(headers, "Content-Type") == TEXT, "POST content type")
check(header(headers, "Cache-Control") is None and header(headers, "Pragma") is None, f"POST caching headers: {headers}")

# Traversal and refused paths.
for path in ["/", "/ext/../x", "/a/sub/../../x", "/shared/../x", "/.hidden/x", "/../x"]:
    expect("GET", path, 400, TEXT, body=b"path traversal blocked")
expect("GET", "/a/link-out", 400, TEXT, body=b"path traversal blocked")
expect("GET", "/a/relative-link-out", 400, TEXT, body=b"path traversal blocked")
expect("GET", "/a/absolute-link-in", 200, "application/octet-stream", body=b"console.log(1);\n")
expect("GET", "/a/sub/relative-link-in.js", 200, JS, body=b"console.log(1);\n")

# Extension pages and the index fallback.
index = open(sys.argv[2], "rb").read() if len(sys.argv) > 2 else None
for path in ["/a", "/a/", "/a/b", "/a/b/c?q=1"]:
    expect("GET", path, 200, HTML, body=index)
expect("GET", "/a/sub", 200, HTML, body=b"sub index")
expect("GET", "/a/sub/inner/page", 200, HTML, body=b"sub index")
expect("GET", "/a/b.js", 404, TEXT, body=b"not found")
expect("GET", "/a/app.js", 200, JS, body=b"console.log(1);\n")
expect("GET", "/a/empty-folder", 404, TEXT, body=b"not found")
expect("GET", "/a/my%20file.txt", 200, "application/octet-stream", body=b"percent\n")
expect("GET", "/a/logo.PNG", 200, "application/octet-stream")
expect("GET", "/a/logo.png", 200, "image/png")
# Refusals name the mount as the request did, never a local path.
expect("GET", "/nope/x", 400, TEXT, body=b"read extension metadata failed: nope: No such file or directory")
expect("GET", "/dev/page", 400, TEXT,
       body=b"developer extension source path is not a directory: the one dev/.olv-dev-source names")
expect("GET", "/linked/", 200, HTML, body=b"linked index")

# The shared folder.
expect("GET", "/shared/x.txt", 200, "application/octet-stream", body=b"shared\n")
expect("GET", "/shared/", 404, TEXT, body=b"not found")
expect("GET", "/shared/missing.txt", 404, TEXT, body=b"not found")

# Only this server's own names are answered.
expect("GET", "/a/app.js", 400, TEXT, headers={"Host": "rebound.example:%d" % port})
expect("GET", "/a/app.js", 400, TEXT, headers={"Host": "127.0.0.1"})
expect("GET", "/a/app.js", 200, JS, headers={"Host": "localhost:%d" % port})

idle.close()
half.close()
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
