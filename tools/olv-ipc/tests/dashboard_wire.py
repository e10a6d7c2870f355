"""The requests of dashboard commands, byte for byte against python3-protobuf.

  dashboard_wire.py PB2_DIR TMP_DIR OLV_IPC

A python3-grpcio server on 127.0.0.1:0 keeps every request's bytes and
metadata; one olv-ipc process sends the commands; each request must equal
python3-protobuf's encoding of the message built by hand here, carry the
token, and the server API key must reach the server and no log line or file
of the data folder. Prints one line per failed check and exits 1 when any
failed.
"""
import json
import os
import shutil
import subprocess
import sys
from concurrent import futures

import grpc

PB2_DIR, TMP, OLV_IPC = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, PB2_DIR)
import olv_dashboard_pb2 as pb  # noqa: E402

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def leb128(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def text(s):
    b = s.encode()
    return leb128(len(b)) + b


class Recorder(grpc.GenericRpcHandler):
    """Answers every operation at once with its scripted reply (an empty
    message unless scripted) and keeps (operation, request bytes, token)."""

    def __init__(self, replies):
        self.replies, self.calls = replies, []

    def service(self, details):
        name = details.method.rsplit("/", 1)[1]

        def handle(request, context):
            meta = dict(context.invocation_metadata())
            self.calls.append((name, request, meta.get("authorization")))
            return self.replies.get(name, b"")
        return grpc.unary_unary_rpc_method_handler(handle)


SECRET = "srv-KEY-8812-olv"
TOKEN = "tok-wire"
T = {"token": TOKEN}

# (command, arguments, expected answer, operation, message python3-protobuf encodes)
CASES = [
    ("create_workspace", dict(T, name="\u3000 Team A\u2003"), {"status": "ok"},
     "AddWorkspace", pb.AddWorkspaceObj(name="Team A")),
    ("create_workspace", dict(T, name="\u200b"), {"status": "ok"},
     "AddWorkspace", pb.AddWorkspaceObj(name="\u200b")),
    ("add_agent", dict(T, name="n", description="d", instructions="i", creativity=0, workspaceId="w", tools=[]),
     {"id": "a1", "status": "ok"},
     "AddAgent", pb.AddAgentObj(workspace_id="w", agent=pb.AgentObject(name="n", description="d", instructions="i"))),
    ("add_agent", dict(T, name="n", description="", instructions="", creativity=255, workspaceId="w",
                       tools=["t1", "t1"]),
     {"id": "a1", "status": "ok"},
     "AddAgent", pb.AddAgentObj(workspace_id="w", agent=pb.AgentObject(name="n", creativity=255,
                                                                       tools=["t1", "t1"]))),
    ("set_group_member_permissions", dict(T, workspaceId="w", groupId="g", userId="u", permissions=["a", "a", ""]),
     {"status": "ok"},
     "SetGroupMemberPermissions", pb.SetGroupMemberPermissionsObj(workspace_id="w", group_id="g", user_id="u",
                                                                  permissions=["a", "a", ""])),
    ("update_group_settings", dict(T, workspaceId="w", groupId="g", allowLocalMessageRetentionOnRemoval=False),
     {"status": "ok"},
     "UpdateGroupSettings", pb.UpdateGroupSettingsObj(workspace_id="w", group_id="g")),
    ("update_group_settings", dict(T, workspaceId="w", groupId="g", allowLocalMessageRetentionOnRemoval=True),
     {"status": "ok"},
     "UpdateGroupSettings", pb.UpdateGroupSettingsObj(workspace_id="w", group_id="g",
                                                      allow_local_message_retention_on_removal=True)),
    ("add_model", dict(T, workspaceId="w", name="M", groupIds=["g1", "g2"], modelType=["chatLlm"],
                       downloadEntry={"normalHttp": {"url": "HTTPS://Example.ORG:443/a/../m.gguf",
                                                     "outputFile": "m.gguf", "autoDownload": True}},
                       extraConfig={"b": 1, "a": [True, None]}, location="local", safetyLevel="medium"),
     {"modelId": "m1", "status": "ok"},
     # The entry's compact form: variant 0, url, outputFile, autoDownload, no projector path.
     "AddModel", pb.AddModelObj(workspace_id="w", group_ids=["g1", "g2"], model=pb.ModelObject(
         name="M", modelType=["chatLlm"],
         entry=leb128(0) + text("https://example.org/m.gguf") + text("m.gguf") + b"\x01" + b"\x00",
         extraSettingsJSON='{"a":[true,null],"b":1}', location="local", safetyLevel="medium"))),
    ("add_tool", dict(T, name="n", description="d", toolType="web", configJson="{}", workspaceId="w"),
     {"status": "ok"},
     "AddTool", pb.AddToolObj(workspace_id="w", tool=pb.ToolObject(name="n", description="d", tool_type="web",
                                                                  config_json="{}"))),
    ("add_server", dict(T, name="s", address="http://127.0.0.1:9", apiKey=SECRET, workspaceId="w"),
     {"status": "ok"},
     "AddServer", pb.AddServerObj(workspace_id="w", server=pb.ServerObject(name="s", address="http://127.0.0.1:9",
                                                                          api_key=SECRET))),
    ("list_workspace_files", dict(T, workspaceId="w1", parentId=None, pathPrefix="", recursive=False), None,
     "ListWorkspaceFiles", pb.ListWorkspaceFilesObj(workspace_id="w1", path_prefix="", include_extension_scoped=True)),
    ("delete_workspace_file", dict(T, workspaceId="w1", fileId="f1"), None,
     "DeleteWorkspaceFile", pb.DeleteWorkspaceFileObj(workspace_id="w1", file_id="f1")),
]


def files_holding(folder, needle):
    found = []
    for root, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            try:
                if needle.encode() in open(p, "rb").read():
                    found.append(p)
            except OSError:
                pass
    return found


def main():
    shutil.rmtree(TMP, ignore_errors=True)
    os.makedirs(TMP)
    added = pb.ObjectAddedReply
    recorder = Recorder({
        "GetInfo": pb.GetInfoReply(info=pb.Info(name="wire recorder")).SerializeToString(),
        "AddAgent": added(created_id="a1").SerializeToString(),
        "AddModel": added(created_id="m1").SerializeToString(),
    })
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=2))
    server.add_generic_rpc_handlers((recorder,))
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    data = os.path.join(TMP, "data")
    lines = ["init_client " + json.dumps({"dashboardUrl": "http://127.0.0.1:%d" % port})]
    lines += ["%s %s" % (c[0], json.dumps(c[1])) for c in CASES]
    env = dict(os.environ, SPDLOG_LEVEL="debug")
    try:
        run = subprocess.run([OLV_IPC, "--data-dir", data, "run"], input="\n".join(lines).encode() + b"\n",
                             capture_output=True, env=env, timeout=240)
    finally:
        server.stop(None)
    out, err = run.stdout.decode(), run.stderr.decode()
    answers = [l for l in out.splitlines() if l.startswith(("ok ", "err "))]
    check(run.returncode == 0 and len(answers) == len(lines), "olv-ipc: %r %r" % (run.returncode, out))
    calls = [c for c in recorder.calls if c[0] != "GetInfo"]
    check(len(calls) == len(CASES), "one request per command: %r" % [c[0] for c in calls])
    for (command, _, answer, operation, message), got, line in zip(CASES, calls, answers[1:]):
        want = message.SerializeToString()
        check(got[0] == operation and got[1] == want,
              "%s: %s %s, expected %s %s" % (command, got[0], got[1].hex(), operation, want.hex()))
        check(got[2] == TOKEN, "%s carries the token: %r" % (command, got[2]))
        if answer is not None:
            check(line == "ok " + json.dumps(answer, separators=(",", ":")), "%s answers %r" % (command, line))
    check(SECRET not in out and SECRET not in err, "the server API key is in no answer or log line")
    check(files_holding(data, SECRET) == [], "the server API key is in no file of the data folder")
    if FAILURES:
        sys.exit(1)
    print("all %d requests match" % len(CASES))


if __name__ == "__main__":
    main()
