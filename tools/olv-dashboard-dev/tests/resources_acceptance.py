"""A workspace's models, agents, tools, extensions and servers, checked from
outside with python3-grpcio against olv-dashboard-dev.

  resources_acceptance.py BINARY PB2_DIR TMP_DIR

Registers users, adds, updates, deletes, links and unlinks resources through
the service, reads the lists from GetAvailableResources and the stored
records with sqlite3. Prints one line per failed check and exits 1 when any
failed.
"""
import concurrent.futures
import os
import re
import secrets
import shutil
import sqlite3
import subprocess
import sys

import grpc

BINARY, PB2_DIR, TMP = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, PB2_DIR)
import olv_dashboard_pb2 as pb  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stored_docs import all_docs, get_doc  # noqa: E402

FAILURES = []
CHECKS = [0]
PLAIN_KEY = re.compile(r"^[A-Za-z0-9_]*[A-Za-z][A-Za-z0-9_]*$")


def check(ok, what):
    CHECKS[0] += 1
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


def dashboard_artifact_entry(artifact, output_file, mmproj):
    """The compact form of a dashboardArtifact download entry: variant 1,
    artifactId, outputFile, autoDownload true, mmprojArtifactId present,
    mmprojOutputFile absent."""
    return leb128(1) + text(artifact) + text(output_file) + b"\x01" + b"\x01" + text(mmproj) + b"\x00"


class Client:
    def __init__(self, port):
        self.channel = grpc.insecure_channel("127.0.0.1:%d" % port)

    def call(self, name, request, reply_type, token=None):
        stub = self.channel.unary_unary("/olv_dashboard.Dashboard/" + name,
                                        request_serializer=type(request).SerializeToString,
                                        response_deserializer=reply_type.FromString)
        metadata = [("authorization", token)] if token is not None else None
        try:
            return 0, stub(request, metadata=metadata, timeout=60)
        except grpc.RpcError as e:
            return e.code().value[0], e.details()


def db_path(data):
    return os.path.join(data, "store_db_local_dashboard", "dashboard.default.sqlite3")


def sql(data, statement):
    con = sqlite3.connect(db_path(data), timeout=30)
    with con:
        con.execute(statement)
    con.close()


class World:
    def __init__(self, c, data):
        self.c, self.data = c, data
        self.tokens, self.ids = {}, {}

    def user(self, name):
        code, r = self.c.call("RegisterUser", pb.RegisterUserObj(username=name, password="pw " + name, fullName=name,
                                                                 email=name + "@example.com"), pb.StandardReply)
        check(code == 0, "register %s: %r" % (name, (code, r)))
        code, r = self.c.call("Login", pb.LoginObj(username=name, password="pw " + name), pb.LoginReply)
        check(code == 0, "login %s: %r" % (name, (code, r)))
        self.tokens[name] = r.token if code == 0 else ""
        code, info = self.call(name, "GetUserInfo", pb.GetUserInfoObj(), pb.GetUserInfoReply)
        self.ids[name] = info.user_info.id.split(":", 1)[1] if code == 0 else ""
        return self.ids[name]

    def call(self, who, name, request, reply_type=pb.StandardReply):
        return self.c.call(name, request, reply_type, self.tokens[who])

    def ok(self, who, name, request, reply_type=pb.StandardReply, what=""):
        code, r = self.call(who, name, request, reply_type)
        check(code == 0 and (r.result, r.status) == ("ok", "success"), "%s %s %s: %r" % (who, name, what, (code, r)))
        return r if code == 0 else None

    def added(self, who, name, request, what=""):
        r = self.ok(who, name, request, pb.ObjectAddedReply, what)
        return r.created_id if r else ""

    def refused(self, who, name, request, expected, reply_type=pb.StandardReply, what=""):
        code, r = self.call(who, name, request, reply_type)
        if isinstance(expected[1], re.Pattern):
            good = code == expected[0] and expected[1].fullmatch(r or "")
        else:
            good = (code, r) == expected
        check(good, "%s %s %s: %r, expected %r" % (who, name, what, (code, r), expected))

    def snapshot(self, who):
        code, r = self.call(who, "GetAvailableResources", pb.GetAvailableResourcesObj(), pb.GetAvailableResourcesReply)
        check(code == 0, "snapshot of %s: %r" % (who, (code, r)))
        return r

    def workspace(self, who, key):
        found = [w for w in self.snapshot(who).workspaces if w.id == key]
        return found[0] if found else None

    def group(self, who, workspace, key):
        ws = self.workspace(who, workspace)
        found = [g for g in ws.groups if g.id == key] if ws else []
        return found[0] if found else None

    def new_workspace(self, who, name):
        key = self.added(who, "AddWorkspace", pb.AddWorkspaceObj(name=name))
        ws = self.workspace(who, key)
        return key, (ws.groups[0].id if ws and ws.groups else "")


def run(w, log_path):
    alice = w.user("alice")
    bob = w.user("bob")
    team, general = w.new_workspace("alice", "Team")
    r = w.call("alice", "AddGroup", pb.AddGroupObj(workspaceId=team, name="Crew"), pb.ObjectAddedReply)
    crew = r[1].created_id if r[0] == 0 else ""
    other, other_group = w.new_workspace("bob", "Other")

    # AddModel with an entry encoded here, junk after it, and one group named twice.
    entry = dashboard_artifact_entry("art_1", "model.gguf", "art_mm")
    model = pb.ModelObject(name="Model", modelType=["chatLlm", "chatLlm"], entry=entry + b"\x07junk\xff",
                           extraSettingsJSON='{"temperature": 0.5}', location="privateServer", safetyLevel="Medium")
    m1 = w.added("alice", "AddModel", pb.AddModelObj(workspace_id=team, model=model, group_ids=[general, general]))
    check(PLAIN_KEY.match(m1), "a plain created_id: %r" % m1)
    snap = w.snapshot("alice")
    ws = [x for x in snap.workspaces if x.id == team][0]
    check(list(ws.models)[-1:] == [m1], "the model ends the workspace's models: %r" % list(ws.models))
    g = [x for x in ws.groups if x.id == general][0]
    check(list(g.models).count(m1) == 1, "once in the group: %r" % list(g.models))
    got = snap.modelIdMapping.get(m1)
    check(got is not None and got.entry == entry and list(got.modelType) == ["chatLlm", "chatLlm"]
          and got.safetyLevel == "Medium", "the snapshot's model: %r" % got)

    # Refusals of AddModel, none of which creates anything.
    models_before = all_docs(w.data, "model")
    bad = pb.ModelObject()
    bad.CopyFrom(model)
    bad.extraSettingsJSON = ""
    w.refused("alice", "AddModel", pb.AddModelObj(workspace_id="nowhere", model=bad),
              (3, re.compile(r"Error parsing extraSettingsJSON: .+")), pb.ObjectAddedReply)
    for field, value, message in (("modelType", ["ChatLlm"], "ModelType ChatLlm does not exist"),
                                  ("location", "PRIVATE_SERVER", "ModelLocation PRIVATE_SERVER does not exist")):
        bad = pb.ModelObject()
        bad.CopyFrom(model)
        if field == "modelType":
            del bad.modelType[:]
            bad.modelType.extend(value)
        else:
            setattr(bad, field, value)
        w.refused("alice", "AddModel", pb.AddModelObj(workspace_id=team, model=bad), (3, message), pb.ObjectAddedReply)
    w.refused("alice", "AddModel", pb.AddModelObj(workspace_id=team, model=model, group_ids=[other_group]),
              (5, "Group does not exist in workspace"), pb.ObjectAddedReply)
    check(all_docs(w.data, "model") == models_before, "no model created by the refusals")

    # AddAgent's tools, AddExtension's extension id.
    w.refused("alice", "AddAgent", pb.AddAgentObj(workspace_id=team, agent=pb.AgentObject(name="A", tools=["a:b"])),
              (5, "Tool `a:b` not found in workspace"), pb.ObjectAddedReply)
    e1 = w.added("alice", "AddExtension", pb.AddExtensionObj(workspace_id=team, extension=pb.ExtensionObject(
        name="E", extension_id="com.example.x", auto_install=True)))
    w.refused("alice", "AddExtension", pb.AddExtensionObj(workspace_id=team, extension=pb.ExtensionObject(
        name="E2", extension_id="com.example.x")), (6, "Extension id com.example.x already exists in workspace"),
        pb.ObjectAddedReply)

    # Updates.
    bob_model = w.added("bob", "AddModel", pb.AddModelObj(workspace_id=other, model=model))
    w.refused("alice", "UpdateModel", pb.UpdateModelObj(workspace_id=team, model_id=bob_model, model=model),
              (5, "Model id %s not found in workspace %s" % (bob_model, team)))
    api_key = "srv-" + secrets.token_hex(16)
    s1 = w.added("alice", "AddServer", pb.AddServerObj(workspace_id=team, server=pb.ServerObject(
        name="S", address="https://s.example", api_key=api_key, timestamp_created=11, timestamp_updated=12)))
    w.ok("alice", "UpdateServer", pb.UpdateServerObj(workspace_id=team, server_id=s1, server=pb.ServerObject(
        name="S2", address="https://s2.example", api_key=api_key, timestamp_created=99, timestamp_updated=33)))
    snap = w.snapshot("alice")
    got = snap.serverIdMapping.get(s1)
    check(got is not None and (got.name, got.api_key, got.timestamp_created, got.timestamp_updated) ==
          ("S2", api_key, 11, 33), "the updated server: %r" % got)

    # Deletes.
    w.refused("alice", "DeleteModel", pb.DeleteModelObj(workspace_id="nowhere", model_id=m1),
              (5, "Workspace does not exist"))
    w.refused("alice", "DeleteTool", pb.DeleteToolObj(workspace_id="nowhere", tool_id="x"),
              (5, "Workspace id nowhere not found"))
    t1 = w.added("alice", "AddTool", pb.AddToolObj(workspace_id=team, tool=pb.ToolObject(name="T", tool_type="custom")))
    a1 = w.added("alice", "AddAgent", pb.AddAgentObj(workspace_id=team, agent=pb.AgentObject(name="A", tools=[t1])))
    for group in (general, crew):
        w.ok("alice", "LinkTool", pb.LinkToolObj(workspace_id=team, group_id=group, tool_id=t1))
    w.ok("alice", "DeleteTool", pb.DeleteToolObj(workspace_id=team, tool_id=t1))
    ws = w.workspace("alice", team)
    check(t1 not in ws.tools and all(t1 not in x.tools for x in ws.groups), "the tool is in no list")
    check(get_doc(w.data, "tool", t1) is None, "the tool record is gone")
    check(get_doc(w.data, "agent", a1)["tools"] == ["tool:" + t1], "the agent keeps the tool")

    t2 = w.added("alice", "AddTool", pb.AddToolObj(workspace_id=team, tool=pb.ToolObject(name="T2")))
    w.ok("alice", "LinkTool", pb.LinkToolObj(workspace_id=team, group_id=crew, tool_id=t2))
    sql(w.data, 'CREATE TRIGGER refuse_group BEFORE UPDATE ON "group" '
                "BEGIN SELECT RAISE(ABORT, 'group writes refused'); END")
    w.refused("alice", "DeleteTool", pb.DeleteToolObj(workspace_id=team, tool_id=t2),
              (13, re.compile(r"Update group error: .*group writes refused.*")))
    sql(w.data, "DROP TRIGGER refuse_group")
    check("tool:" + t2 in get_doc(w.data, "workspace", team)["tools"], "the workspace update was undone")
    check(get_doc(w.data, "tool", t2) is not None, "the tool record stays")

    # Links and unlinks.
    for _ in range(2):
        w.ok("alice", "LinkModel", pb.LinkModelObj(workspace_id=team, group_id=crew, model_id=m1))
    check(list(w.group("alice", team, crew).models).count(m1) == 2, "linked twice")
    w.ok("alice", "UnlinkModel", pb.UnlinkModelObj(workspace_id=team, group_id=crew, model_id=m1))
    check(m1 not in w.group("alice", team, crew).models, "one unlink removes both")
    w.refused("alice", "LinkModel", pb.LinkModelObj(workspace_id=team, group_id=crew, model_id=bob_model),
              (14, "Model is not part of your workspace"))

    # bob manages the group Crew but holds no role in Team.
    code, r = w.call("alice", "InviteUser", pb.InviteUserObj(username="bob", workspace_id=team, group_id=crew))
    check(code == 0, "bob invited: %r" % ((code, r),))
    invites = [k for k, d in all_docs(w.data, "pending_invite").items() if d.get("user") == "user:" + bob]
    for key in invites:
        code, r = w.call("bob", "AcceptInvite", pb.AcceptInviteObj(invite_id=key))
        check(code == 0, "bob accepted: %r" % ((code, r),))
    w.ok("alice", "SetGroupMemberPermissions", pb.SetGroupMemberPermissionsObj(
        workspace_id=team, group_id=crew, user_id=bob, permissions=["manage_resources"]))
    w.refused("bob", "LinkTool", pb.LinkToolObj(workspace_id=team, group_id=crew, tool_id="unlisted_tool"),
              (7, "Group managers can only link tools that already belong to the workspace"))

    grants = lambda: {k: d for k, d in all_docs(w.data, "workspace_filesystem_sandbox_grant").items()  # noqa: E731
                      if d.get("subject_id") == e1}
    w.ok("bob", "LinkExtension", pb.LinkExtensionObj(workspace_id=team, group_id=crew, dashboard_extension_id=e1))
    found = list(grants().values())
    check(len(found) == 1 and {k: found[0][k] for k in ("workspace_id", "subject_type", "subject_id", "path_prefix",
                                                          "access", "created_by_user_id")} ==
          {"workspace_id": "workspace:" + team, "subject_type": {"Extension": {}}, "subject_id": e1,
           "path_prefix": "/extensions/" + e1, "access": {"ReadWrite": {}}, "created_by_user_id": "user:" + bob}
          and found[0]["timestamp_created"] == found[0]["timestamp_updated"], "the extension's grant: %r" % found)
    before = (all_docs(w.data, "workspace"), all_docs(w.data, "group"), grants())
    w.ok("bob", "LinkExtension", pb.LinkExtensionObj(workspace_id=team, group_id=crew, dashboard_extension_id=e1))
    check((all_docs(w.data, "workspace"), all_docs(w.data, "group"), grants()) == before, "a second link writes nothing")

    # Mended: another workspace's tool and extension stay theirs.
    bob_tool = w.workspace("bob", other).tools[0]
    bob_ext = w.added("bob", "AddExtension", pb.AddExtensionObj(workspace_id=other, extension=pb.ExtensionObject(
        name="B", extension_id="com.example.b")))
    before = (all_docs(w.data, "workspace"), all_docs(w.data, "group"))
    w.refused("alice", "LinkTool", pb.LinkToolObj(workspace_id=team, group_id=crew, tool_id=bob_tool),
              (7, "Tool belongs to another workspace"))
    w.refused("alice", "LinkExtension", pb.LinkExtensionObj(workspace_id=team, group_id=crew,
                                                            dashboard_extension_id=bob_ext),
              (7, "Extension belongs to another workspace"))
    check((all_docs(w.data, "workspace"), all_docs(w.data, "group")) == before, "no list changed")
    w.ok("alice", "LinkTool", pb.LinkToolObj(workspace_id=team, group_id=crew, tool_id="nobody_lists_this"))
    check("tool:nobody_lists_this" in get_doc(w.data, "workspace", team)["tools"], "an id no workspace lists is taken")

    # Mended: concurrent adds into one workspace and links into one group all land.
    agents = [w.added("alice", "AddAgent", pb.AddAgentObj(workspace_id=team, agent=pb.AgentObject(name="a%d" % i)))
              for i in range(20)]
    tools_before = len(get_doc(w.data, "workspace", team)["tools"])
    with concurrent.futures.ThreadPoolExecutor(40) as pool:
        adds = [pool.submit(w.call, "alice", "AddTool", pb.AddToolObj(workspace_id=team, tool=pb.ToolObject(
            name="c%d" % i)), pb.ObjectAddedReply) for i in range(20)]
        links = [pool.submit(w.call, "alice", "LinkAgent", pb.LinkAgentObj(workspace_id=team, group_id=crew,
                                                                            agent_id=a)) for a in agents]
        results = [f.result() for f in adds + links]
    check(all(code == 0 for code, _ in results), "every concurrent call answered: %r" %
          [r for r in results if r[0] != 0][:3])
    tools = get_doc(w.data, "workspace", team)["tools"]
    check(len(tools) == tools_before + 20 and all("tool:" + r.created_id in tools for _, r in results[:20]),
          "all 20 tools listed")
    linked = get_doc(w.data, "group", crew)["agents"]
    check(sorted(linked) == sorted("agent:" + a for a in agents), "all 20 agents linked: %d" % len(linked))

    # Mended: the server's key is handed back whole but stored nowhere in clear.
    hits = []
    for root, _, files in os.walk(w.data):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                if api_key.encode() in f.read():
                    hits.append(name)
    with open(log_path, "rb") as f:
        if api_key.encode() in f.read():
            hits.append("server log")
    check(not hits, "the server key appears in %r" % hits)


def main():
    shutil.rmtree(TMP, ignore_errors=True)
    os.makedirs(TMP)
    data = os.path.join(TMP, "data")
    log_path = os.path.join(TMP, "server.log")
    log = open(log_path, "wb")
    env = dict(os.environ, SPDLOG_LEVEL="trace")
    proc = subprocess.Popen([BINARY, "--listen", "127.0.0.1:0", "--data-dir", data],
                            stdout=subprocess.PIPE, stderr=log, env=env)
    try:
        line = proc.stdout.readline().decode()
        m = re.match(r"listening (\d+)", line)
        if not m:
            raise SystemExit("server did not start: %r" % line)
        run(World(Client(int(m.group(1))), data), log_path)
    finally:
        proc.terminate()
        proc.wait(10)
        log.close()
    if FAILURES:
        sys.exit(1)
    print("all %d checks passed" % CHECKS[0])


if __name__ == "__main__":
    main()
