"""Workspaces, roles, groups, feedback and the resource snapshot of the
dashboard server, checked from outside with python3-grpcio.

  workspaces_acceptance.py BINARY PB2_DIR TMP_DIR

Starts olv-dashboard-dev with a public-workspace domain and a public model
base URL, registers users, lets them create, join, administer and leave
workspaces through the service, and reads the database with sqlite3 where a
stored form matters. Prints one line per failed check and exits 1 when any
failed.
"""
import os
import re
import shutil
import subprocess
import sys

import grpc

BINARY, PB2_DIR, TMP = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, PB2_DIR)
import olv_dashboard_pb2 as pb  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stored_docs import all_docs, get_doc, put_doc  # noqa: E402

FAILURES = []
CHECKS = [0]

ALL_KEYS = ["manage_workspace", "manage_roles", "invite_users", "manage_users", "manage_groups",
            "manage_group_members", "manage_models", "manage_agents", "manage_tools", "manage_extensions",
            "manage_servers", "link_resources", "view_feedback", "delete_feedback"]
TOOLS = [("Calculator", "builtin_calculator"), ("Web Search", "builtin_web_search"),
         ("Extract Webpage Text", "builtin_extract_webpage_text"), ("Browse and Extract", "builtin_browse_and_extract"),
         ("Search Documents", "builtin_search_documents"),
         ("Documents in Conversation", "builtin_documents_in_conversation"),
         ("Read Document", "builtin_read_document")]
FULL_ADMIN = "A workspace must keep at least one member with every administrative permission."
DOMAIN = "olv.example"
MODEL_BASE = "https://models.example/files/models/"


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


def normal_http_entry(url, output_file):
    """The compact form of a normalHttp download entry: variant 0, url,
    outputFile, autoDownload true, no mmprojPath."""
    return leb128(0) + text(url) + text(output_file) + b"\x01" + b"\x00"


class Client:
    def __init__(self, port):
        self.channel = grpc.insecure_channel("127.0.0.1:%d" % port)

    def call(self, name, request, reply_type, token=None):
        stub = self.channel.unary_unary("/olv_dashboard.Dashboard/" + name,
                                        request_serializer=type(request).SerializeToString,
                                        response_deserializer=reply_type.FromString)
        metadata = [("authorization", token)] if token is not None else None
        try:
            return 0, stub(request, metadata=metadata, timeout=30)
        except grpc.RpcError as e:
            return e.code().value[0], e.details()


class World:
    def __init__(self, c, data):
        self.c, self.data = c, data
        self.tokens, self.ids = {}, {}

    def user(self, name, email=None):
        email = email or name + "@example.com"
        code, r = self.c.call("RegisterUser", pb.RegisterUserObj(username=name, password="pw " + name, fullName=name,
                                                                 email=email), pb.StandardReply)
        check(code == 0, "register %s: %r" % (name, (code, r)))
        code, r = self.c.call("Login", pb.LoginObj(username=name, password="pw " + name), pb.LoginReply)
        check(code == 0, "login %s: %r" % (name, (code, r)))
        self.tokens[name] = r.token if code == 0 else ""
        code, info = self.call(name, "GetUserInfo", pb.GetUserInfoObj(), pb.GetUserInfoReply)
        self.ids[name] = info.user_info.id.split(":", 1)[1] if code == 0 else ""
        return self.ids[name]

    def call(self, who, name, request, reply_type):
        return self.c.call(name, request, reply_type, self.tokens[who])

    def ok(self, who, name, request, reply_type=pb.StandardReply, what=""):
        code, r = self.call(who, name, request, reply_type)
        check(code == 0, "%s %s %s: %r" % (who, name, what, (code, r)))
        return r if code == 0 else None

    def refused(self, who, name, request, expected, reply_type=pb.StandardReply, what=""):
        code, r = self.call(who, name, request, reply_type)
        check((code, r) == expected, "%s %s %s: %r, expected %r" % (who, name, what, (code, r), expected))

    def snapshot(self, who):
        return self.ok(who, "GetAvailableResources", pb.GetAvailableResourcesObj(), pb.GetAvailableResourcesReply)

    def join(self, inviter, who, workspace, group=None):
        """Invites `who` by user name (into `group` when given) and accepts."""
        request = pb.InviteUserObj(username=who, workspace_id=workspace)
        if group:
            request.group_id = group
        self.ok(inviter, "InviteUser", request)
        invites = [k for k, d in all_docs(self.data, "pending_invite").items()
                   if d.get("user") == "user:" + self.ids[who]]
        check(len(invites) == 1, "one invitation for %s" % who)
        for key in invites:
            self.ok(who, "AcceptInvite", pb.AcceptInviteObj(invite_id=key))


def workspace_of(snapshot, key):
    found = [w for w in snapshot.workspaces if w.id == key]
    return found[0] if found else None


def run(w):
    alice = w.user("alice")
    bob = w.user("bob")
    w.user("carol")
    dave = w.user("dave", "  Dave@OLV.Example ")
    w.user("erin", "erin@" + DOMAIN)
    erin_doc = get_doc(w.data, "user", w.ids["erin"])
    erin_doc["is_activated"] = False
    put_doc(w.data, "user", w.ids["erin"], erin_doc)

    # Creation and names.
    r = w.ok("alice", "AddWorkspace", pb.AddWorkspaceObj(name="  Team  "), pb.ObjectAddedReply)
    team = r.created_id if r else ""
    check(r is not None and (r.result, r.status) == ("ok", "success") and team, "AddWorkspace reply: %r" % r)
    snap = w.snapshot("alice")
    ws = workspace_of(snap, team)
    check(ws is not None and ws.name == "Team" and list(ws.members) == [alice], "the new workspace: %r" % ws)
    if ws:
        check([(snap.toolIdMapping[t].name, snap.toolIdMapping[t].tool_type) for t in ws.tools] == TOOLS,
              "the seven built-in tools in order")
        check([(x.name, list(x.permissions), list(x.members)) for x in ws.roles] == [("Admin", ALL_KEYS, [alice])],
              "the Admin role: %r" % list(ws.roles))
        check([(g.name, list(g.members), list(g.tools)) for g in ws.groups] == [("General", [alice], list(ws.tools))],
              "the General group")
        check(list(ws.current_user_permissions) == sorted(ALL_KEYS), "alice holds every key")
    for name, expected in (("TEAM", (6, "Workspace name 'TEAM' already exists")),
                           (" \t ", (3, "Workspace name cannot be empty"))):
        w.refused("alice", "AddWorkspace", pb.AddWorkspaceObj(name=name), expected, pb.ObjectAddedReply, name)
    w.ok("alice", "AddWorkspace", pb.AddWorkspaceObj(name="Ärger"), pb.ObjectAddedReply)
    w.refused("alice", "AddWorkspace", pb.AddWorkspaceObj(name="ÄRGER"),
              (6, "Workspace name 'ÄRGER' already exists"), pb.ObjectAddedReply)
    w.ok("bob", "AddWorkspace", pb.AddWorkspaceObj(name="Team"), pb.ObjectAddedReply, "another user's Team")

    # The sole full administrator.
    admin_role = ws.roles[0].id if ws else ""
    before = get_doc(w.data, "workspace", team), get_doc(w.data, "role", admin_role)
    for name, request in (("UpdateRole", pb.UpdateRoleObj(workspace_id=team, role_id=admin_role, name="Admin",
                                                          permissions=ALL_KEYS[:-1])),
                          ("DeleteRole", pb.DeleteRoleObj(workspace_id=team, role_id=admin_role)),
                          ("LeaveWorkspace", pb.LeaveWorkspaceObj(workspace_id=team))):
        w.refused("alice", name, request, (7, FULL_ADMIN))
    w.refused("alice", "RemoveUserFromWorkspace", pb.RemoveUserFromWorkspaceObj(workspace_id=team, user_id=alice),
              (7, "Cannot remove yourself from the workspace! Delete the workspace instead."))
    check((get_doc(w.data, "workspace", team), get_doc(w.data, "role", admin_role)) == before, "nothing changed")

    # A member without roles, then with view_feedback.
    r = w.ok("alice", "AddGroup", pb.AddGroupObj(workspaceId=team, name="Crew"), pb.ObjectAddedReply)
    check(r is not None and (r.result, r.status) == ("group added", "ok"), "AddGroup reply: %r" % r)
    crew = r.created_id if r else ""
    w.join("alice", "bob", team, crew)
    general = [g.id for g in ws.groups][0] if ws else ""
    snap = w.snapshot("bob")
    seen = workspace_of(snap, team)
    check(seen is not None and [(d.id, d.label, d.description) for d in seen.permission_definitions][:1] ==
          [("manage_workspace", "Manage workspace", "Rename and delete the workspace, and view full workspace details.")]
          and len(seen.permission_definitions) == 14, "the 14 definitions")
    if seen:
        check(list(seen.current_user_permissions) == [] and not seen.members and not seen.tools and not seen.servers,
              "a member without roles sees no lists: %r" % seen)
        check([g.id for g in seen.groups] == [crew] and len(seen.roles) == 1, "only bob's group: %r" % seen.groups)
    tool = ws.tools[0] if ws else ""
    w.ok("alice", "AddRole", pb.AddRoleObj(workspace_id=team, name="Watch", permissions=["view_feedback"]),
         pb.ObjectAddedReply)
    roles = w.snapshot("alice")
    watch = [x.id for x in workspace_of(roles, team).roles if x.name == "Watch"]
    w.refused("alice", "AssignRoleToUser", pb.AssignRoleToUserObj(workspace_id=team, role_id=watch[0],
                                                                  user_id=w.ids["carol"]),
              (3, "User is not a workspace member"))
    w.ok("alice", "AssignRoleToUser", pb.AssignRoleToUserObj(workspace_id=team, role_id=watch[0], user_id=bob))
    snap = w.snapshot("bob")
    seen = workspace_of(snap, team)
    check(seen is not None and sorted(g.id for g in seen.groups) == sorted([general, crew])
          and list(seen.members) == [alice, bob] and len(seen.tools) == 7 and tool in snap.toolIdMapping
          and list(seen.current_user_permissions) == ["view_feedback"], "view_feedback sees everything: %r" % seen)

    # The public model and workspace.
    expected = normal_http_entry(MODEL_BASE + "text_embedding.OlvTramelModel", "text_embedding.OlvTramelModel")
    for who, public in (("alice", False), ("bob", False), ("dave", True), ("erin", False)):
        snap = w.snapshot(who)
        model = snap.modelIdMapping.get("public_model_base_0") if snap else None
        check(model is not None and model.entry == expected and model.location == "cloud"
              and model.safetyLevel == "high" and list(model.modelType) == ["textEmbedding"],
              "%s's public model: %r" % (who, model))
        check((workspace_of(snap, "public") is not None) == public, "%s public workspace" % who)

    # Groups and their members.
    w.refused("alice", "UpdateGroupSettings", pb.UpdateGroupSettingsObj(workspace_id="nope", group_id=crew),
              (7, "Missing permission: manage_groups"))
    request = pb.SetGroupMemberPermissionsObj(workspace_id=team, group_id=crew, user_id=bob,
                                              permissions=["invite_users", "manage_resources", "invite_users"])
    w.ok("alice", "SetGroupMemberPermissions", request)
    check(get_doc(w.data, "group", crew)["member_permissions"] ==
          [{"user_id": "user:" + bob, "permissions": ["invite_users", "manage_resources"]}], "sorted pair stored")
    seen = workspace_of(w.snapshot("bob"), team)
    crew_seen = [g for g in seen.groups if g.id == crew] if seen else []
    check(crew_seen and [(m.user_id, list(m.permissions)) for m in crew_seen[0].member_permissions] ==
          [(bob, ["invite_users", "manage_resources"])], "the snapshot shows the entry")
    w.refused("alice", "SetGroupMemberPermissions",
              pb.SetGroupMemberPermissionsObj(workspace_id=team, group_id=crew, user_id=bob,
                                              permissions=["Invite_users"]), (3, "Unknown group permission"))
    w.refused("alice", "SetGroupMemberPermissions",
              pb.SetGroupMemberPermissionsObj(workspace_id=team, group_id=crew, user_id=w.ids["carol"],
                                              permissions=["invite_users"]),
              (3, "Group permissions can only be assigned to group members"))

    # Feedback.
    w.refused("carol", "AddFeedbackEntry", pb.AddFeedbackEntryObj(workspace_id=team, feedback_content="x", timestamp=1),
              (7, "User does not have access to this workspace"))
    w.refused("bob", "AddFeedbackEntry", pb.AddFeedbackEntryObj(workspace_id=team, feedback_content="x",
                                                                timestamp=2 ** 63),
              (3, "timestamp must be at most 9223372036854775807"))
    for content, ts in (("five", 5), ("nine", 9), ("seven", 7), ("three", 3)):
        w.ok("bob", "AddFeedbackEntry", pb.AddFeedbackEntryObj(workspace_id=team, feedback_content=content,
                                                               timestamp=ts))
    r = w.ok("bob", "GetFeedbackEntries", pb.GetFeedbackEntriesObj(workspace_id=team, since_timestamp=5),
             pb.GetFeedbackEntriesReply)
    check(r is not None and [(e.feedback_content, e.username) for e in r.entries] == [("nine", "bob"), ("seven", "bob")],
          "newest first, strictly after 5: %r" % r)
    r = w.ok("dave", "GetLastFeedbackTimestamp", pb.GetLastFeedbackTimestampObj(), pb.GetLastFeedbackTimestampReply)
    check(r is not None and r.timestamp == 0, "dave never sent feedback")
    r = w.ok("bob", "GetLastFeedbackTimestamp", pb.GetLastFeedbackTimestampObj(workspace_id="x"),
             pb.GetLastFeedbackTimestampReply)
    check(r is not None and r.timestamp == 3, "the last value sent, though lower: %r" % r)

    # Bob leaves: in no member list, no group permission entry. Then the workspace goes.
    w.ok("bob", "LeaveWorkspace", pb.LeaveWorkspaceObj(workspace_id=team))
    check(bob not in get_doc(w.data, "workspace", team)["members"], "bob left the workspace")
    for key, doc in list(all_docs(w.data, "group").items()) + list(all_docs(w.data, "role").items()):
        if doc["workspace_id"] == "workspace:" + team:
            check("user:" + bob not in doc["members"], "bob is out of %s" % key)
            check(all(e["user_id"] != "user:" + bob for e in doc.get("member_permissions", [])),
                  "bob's group permissions are gone from %s" % key)
    check(workspace_of(w.snapshot("bob"), team) is None, "bob no longer sees the workspace")
    w.ok("alice", "DeleteWorkspace", pb.DeleteWorkspaceObj(workspace_id=team))
    w.refused("alice", "RenameWorkspace", pb.RenameWorkspaceObj(workspace_id=team, new_name="x"),
              (5, "Workspace id %s not found" % team))
    check(all(d["workspace_id"] != "workspace:" + team for d in all_docs(w.data, "group").values()), "groups gone")
    check(len(all_docs(w.data, "tool")) == 21, "the tools stay")


def main():
    shutil.rmtree(TMP, ignore_errors=True)
    os.makedirs(TMP)
    data = os.path.join(TMP, "data")
    log = open(os.path.join(TMP, "server.log"), "wb")
    proc = subprocess.Popen([BINARY, "--listen", "127.0.0.1:0", "--data-dir", data,
                             "--public-workspace-email-domain", DOMAIN, "--public-model-base-url", MODEL_BASE],
                            stdout=subprocess.PIPE, stderr=log)
    try:
        line = proc.stdout.readline().decode()
        m = re.match(r"listening (\d+)", line)
        if not m:
            raise SystemExit("server did not start: %r" % line)
        run(World(Client(int(m.group(1))), data))
    finally:
        proc.terminate()
        proc.wait(10)
    if FAILURES:
        sys.exit(1)
    print("all %d checks passed" % CHECKS[0])


if __name__ == "__main__":
    main()
