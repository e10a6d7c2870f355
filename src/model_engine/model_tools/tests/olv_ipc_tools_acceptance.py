"""The built-in tools as a model meets them, through olv-ipc.

  olv_ipc_tools_acceptance.py OLV_IPC TMP_DIR

Runs a loopback OpenAI-compatible peer that, for each chat answer, asks for
one tool call and records the tool message sent back; drives `olv-ipc run`
with a stored thread (files a.pdf and b.docx), a remote model on the peer and
one chat answer per tool call. Prints one line per failed check and exits 1
when any failed.
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

OLV_IPC, TMP = sys.argv[1], sys.argv[2]

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


# (thread id, tool, arguments text); one chat answer each.
SCRIPT = [
    ("acc1", "calculator", '{"x":2,"y":3,"operation":"ADD"}'),
    ("acc1", "calculator", '[100,10,"Log_Base"]'),
    ("acc1", "calculator", '{"x":-2.5,"y":0,"operation":"round"}'),
    ("acc1", "calculator", '{"x":1000,"y":0,"operation":"exp"}'),
    ("acc1", "calculator", '{"x":170,"y":0,"operation":"factorial"}'),
    ("acc1", "calculator", '{"x":1,"y":0,"operation":"divide"}'),
    ("acc1", "calculator", '{"x":2,"y":3,"operation":" add"}'),
    ("acc1", "calculator", '{"x":4,"operation":"sqrt"}'),
    ("acc1", "documents_in_conversation", "{}"),
    ("acc1", "read_document", '{"document_name":"a.pdf"}'),
    ("nothere", "documents_in_conversation", "{}"),
]

LOCK = threading.Lock()
PENDING = list(SCRIPT)
REQUESTS = []
TOOL_MESSAGES = []


def chunk(delta, finish=None):
    return {"id": "chatcmpl-peer", "object": "chat.completion.chunk", "created": 1700000000, "model": "peer",
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}


class Peer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
        with LOCK:
            REQUESTS.append(body)
            last = body["messages"][-1]
            if last["role"] == "tool":
                TOOL_MESSAGES.append(last["content"])
                events = [chunk({"role": "assistant", "content": "ok"}), chunk({}, "stop")]
            else:
                _, name, arguments = PENDING.pop(0)
                call = {"index": 0, "id": "call_%d" % len(REQUESTS), "type": "function",
                        "function": {"name": name, "arguments": arguments}}
                events = [chunk({"role": "assistant", "content": None, "tool_calls": [call]}),
                          chunk({}, "tool_calls")]
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        for e in events:
            self.wfile.write(b"data: " + json.dumps(e).encode() + b"\n\n")
        self.wfile.write(b"data: [DONE]\n\n")
        self.wfile.flush()


CALCULATOR_DESCRIPTION = (
    "Perform advanced arithmetic and scientific operations. Use 'x' for all operations, and 'y' for binary "
    "operations (like add/div). For unary operations, pass 0 for y. Supported operations: BINARY (require x and y): "
    "add/plus, subtract/minus, multiply/times, divide, power/pow, mod/modulo, atan2/arctan2, logbase/log_base, "
    "hypot, min, max. UNARY (only require x, pass 0 for y): sqrt, sin, cos, tan, asin/arcsin, acos/arccos, "
    "atan/arctan, sinh, cosh, tanh, ln, log (base 10), log2, exp, exp2, abs, round, floor, ceil, sign/signum, cbrt, "
    "degrees/deg/to_degrees, radians/rad/to_radians, factorial/fact.")

EXPECTED_TOOLS = {
    "web_search": ("Search the web using DuckDuckGo and return results as (title, url) tuples", {
        "type": "object", "properties": {"query": {"type": "string", "description": "Search query"}},
        "required": ["query"]}),
    "extract_webpage_text": ("Extract text content from a webpage and convert it to markdown format", {
        "type": "object",
        "properties": {"url": {"type": "string", "description": "URL of the webpage to extract text from"}},
        "required": ["url"]}),
    "browse_and_extract": (
        "Extract text from a webpage by rendering it in a headless browser. Handles JavaScript and dynamic content.", {
            "type": "object", "properties": {"url": {"type": "string", "description": "URL of the webpage to browse"}},
            "required": ["url"]}),
    "calculator": (CALCULATOR_DESCRIPTION, {
        "type": "object",
        "properties": {
            "x": {"type": "number", "description": "The primary number (or left side of operation)"},
            "y": {"type": "number", "description":
                  "The secondary number (right side). Required for binary operations: add, subtract, multiply, "
                  "divide, power, mod, atan2, logbase, hypot, min, max. For unary operations, pass 0."},
            "operation": {"type": "string", "description":
                          "The operation to perform. See description for full list of supported operations."},
        },
        "required": ["x", "y", "operation"]}),
    "read_document": (
        "Read specific chunks from a document by name. Use chunk_range in 'start-len' format (e.g., '0-9' to read "
        "chunks 0-8). If chunk_range is not provided, all chunks are returned. Use documents_in_conversation to see "
        "available document names.", {
            "type": "object",
            "properties": {
                "document_name": {"type": "string", "description": "The name of the document to read chunks from"},
                "chunk_range": {"type": "string"}},
            "required": ["document_name"]}),
    "search_documents": (
        "Search through document chunks in the current conversation. Returns relevant chunks from "
        "`documents_in_conversation` (or a given document name) with their content and similarity scores.", {
            "type": "object",
            "properties": {
                "query": {"type": "string", "description": "The search query to find relevant document chunks"},
                "document_names": {"description": "Optional: list of document names to search through. If not "
                                   "provided, searches all documents in the current conversation."},
                "max_chunks": {"description": "Maximum number of chunks to return (default: 5)"}},
            "required": ["query"]}),
    "documents_in_conversation": (
        "List all document names that are part of the current conversation. Returns a list of document names that "
        "can be used with search_documents. Use this tool when the user is asking about documents in general.",
        {"type": "object", "properties": {}, "required": []}),
}


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Peer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d/v1" % server.server_address[1]

    os.makedirs(TMP, exist_ok=True)
    data = tempfile.mkdtemp(prefix="olv-tools-", dir=TMP)
    lines = [
        "update_thread " + json.dumps({"thread": {"id": "acc1", "title": "Docs", "files": ["a.pdf", "b.docx"]}}),
        "set_model_command " + json.dumps({"modelId": "peer", "modelRef": {
            "openAICompatibleAPI": {"apiKey": "k", "model": "peer-model", "baseUrl": base}}}),
    ]
    for thread, _, _ in SCRIPT:
        lines.append("stream_chat_command " + json.dumps({
            "modelId": "peer", "thread": {"id": thread, "messages": []}, "prompt": "Use the tool.",
            "extraOptions": {"tokenWindow": 40000}}))
    env = dict(os.environ, NO_COLOR="1")
    proc = subprocess.run([OLV_IPC, "--data-dir", data, "run"], input="\n".join(lines) + "\n",
                          capture_output=True, text=True, env=env, timeout=240)
    server.shutdown()
    out = proc.stdout
    check(proc.returncode == 0, "olv-ipc exit status %d: %s" % (proc.returncode, proc.stderr[-2000:]))
    answers = [line for line in out.splitlines() if line.startswith(("ok ", "err "))]
    check(len(answers) == len(lines), "one answer per line: %r" % answers)
    check(all(a == 'ok {"status":"done"}' for a in answers[2:]), "every chat answer is done: %r" % answers[2:])

    # The request lists the seven tools with their descriptions and schemas.
    first = REQUESTS[0] if REQUESTS else {}
    offered = {t["function"]["name"]: t["function"] for t in first.get("tools", [])}
    check(sorted(offered) == sorted(EXPECTED_TOOLS), "offered tools: %r" % sorted(offered))
    for name, (description, parameters) in EXPECTED_TOOLS.items():
        got = offered.get(name, {})
        check(got.get("description") == description, "%s description: %r" % (name, got.get("description")))
        check(got.get("parameters") == parameters, "%s parameters: %r" % (name, got.get("parameters")))

    expected = [
        ("equal", "5.0"),
        ("equal", "2.0"),
        ("equal", "-3.0"),
        ("equal", "null"),
        ("equal", "7.257415615307994e+306"),
        ("ends", "ToolCallError: Division by zero"),
        ("ends", "ToolCallError: Unknown operation:  add"),
        ("contains", "missing field `y`"),
        ("equal", '[{"name":"a.pdf"},{"name":"b.docx"}]'),
        ("equal", "[]"),
        ("ends", "ToolCallError: Thread not found"),
    ]
    check(len(TOOL_MESSAGES) == len(expected), "tool messages: %r" % TOOL_MESSAGES)
    for (how, text), got in zip(expected, TOOL_MESSAGES):
        ok = {"equal": got == text, "ends": got.endswith(text), "contains": text in got}[how]
        check(ok, "tool message %r, expected it to %s %r" % (got, how, text))

    # The calculator reports each evaluation on standard output, but not a
    # call whose arguments did not read.
    check("Ran advanced calculator: add (x=2, y=3)" in out, "stdout line of the first call")
    check("Ran advanced calculator: sqrt" not in out, "no stdout line for arguments that did not read")

    if FAILURES:
        print("%d checks failed" % len(FAILURES))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
