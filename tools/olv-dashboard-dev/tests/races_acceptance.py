"""The dashboard server's rules under races, checked from outside with
python3-grpcio.

  races_acceptance.py BINARY PB2_DIR TMP_DIR

Starts olv-dashboard-dev and runs, OLV_RACE_ROUNDS times (12 unless set),
every creation inside a workspace (folders, feedback, invitations, groups,
roles, grants, storage endpoints, uploads, a completing chunk, folder and
extension links) beside that workspace's deletion, and every call naming an
account (invitations by name and address, a new workspace of its own) beside
that account's deletion, all pairs at once; then ROUNDS times each, pairs of
calls at once:
- two full administrators of one workspace delete their accounts;
- a member deletes the account while an administrator demotes, removes, adds
  to a group or renames (the account's workspace and group are the ones the
  other call changes);
- an invitee accepts while an administrator withdraws the invitation;
- an artifact is deleted while the replacement of a file's content with it
  completes;
- a group is deleted while an administrator grants it a folder, invites
  someone into it or links a folder to it;
- an account is deleted while it asks for a password reset (FORGOT_ROUNDS
  times) or changes its password, or while an administrator grants it a
  folder; none of these answers Internal.
The call sent first mostly runs first, so in these last two every other round
sends the deletion first. After each round it checks the rule the pair could break (after a deletion
that answered ok, no record names what it deleted and the local storage holds
nothing of a deleted workspace), and at the end the
whole store: every member, role member and group member names an existing
user, every workspace with members keeps a full administrator, every file
names an artifact whose object stands. Prints the rounds that broke a rule per
pair, one line per failed check, and exits 1 when any failed.
"""
import concurrent.futures
import os
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workspaces_acceptance as wa  # noqa: E402  (shares the client, the users and the checks)
from workspaces_acceptance import ALL_KEYS, check, pb  # noqa: E402
from hostile_clients_acceptance import DATA, at_once, chunk, folder, listing, serve, upload  # noqa: E402
from stored_docs import all_docs, get_doc, records_naming  # noqa: E402

ROUNDS = 40
DELETION_ROUNDS = int(os.environ.get("OLV_RACE_ROUNDS", "12"))
BROKEN = {}


def broke(kind, ok, what):
    """Counts a round of `kind` and whether it broke its rule, with one line
    for the first that did."""
    counts = BROKEN.setdefault(kind, [0, 0])
    counts[1] += 1
    if not ok:
        counts[0] += 1
        if counts[0] == 1:
            print("first broken round of %s: %s" % (kind, what), flush=True)


def users(w, names):
    """Registers and logs in the users side by side (each one costs two password hashes)."""
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(w.user, names))


def admin_role(w, who, team):
    snap = w.snapshot(who)
    ws = wa.workspace_of(snap, team) if snap else None
    roles = [r.id for r in ws.roles if r.name == "Admin"] if ws else []
    return roles[0] if roles else ""


def new_team(w, who, name):
    r = w.ok(who, "AddWorkspace", pb.AddWorkspaceObj(name=name), pb.ObjectAddedReply)
    return r.created_id if r else ""


def pending_for(w, who, team):
    return [k for k, d in all_docs(w.data, "pending_invite").items()
            if d.get("user") == "user:" + w.ids[who] and d.get("workspace_id") == "workspace:" + team]


# Two administrators leave at once -----------------------------------------------

def admins_deleting_themselves(w):
    users(w, [n % i for i in range(ROUNDS) for n in ("first%02d", "second%02d")])
    for i in range(ROUNDS):
        a, b = "first%02d" % i, "second%02d" % i
        team = new_team(w, a, "Pair")
        w.join(a, b, team)
        w.ok(a, "AssignRoleToUser", pb.AssignRoleToUserObj(workspace_id=team, role_id=admin_role(w, a, team),
                                                           user_id=w.ids[b]))
        results = at_once(w, (a, "DeleteUser", pb.DeleteUserObj(), pb.StandardReply),
                          (b, "DeleteUser", pb.DeleteUserObj(), pb.StandardReply))
        codes = sorted(code for code, _ in results)
        broke("two administrators deleting themselves", codes == [0, 7], "answers %r" % results)


# DeleteUser beside another administrator's change ------------------------------

def beside_deletion(w):
    """One shared workspace run by boss; `target` is the member the other call
    changes; each round a fresh member of the workspace and its group deletes
    the account at the same moment."""
    users(w, ["boss", "target"] + ["victim%03d" % i for i in range(4 * ROUNDS)])
    team = new_team(w, "boss", "Shared")
    group = w.ok("boss", "AddGroup", pb.AddGroupObj(workspaceId=team, name="Crew"), pb.ObjectAddedReply)
    group = group.created_id if group else ""
    admin = admin_role(w, "boss", team)
    w.join("boss", "target", team, group)
    target = w.ids["target"]
    delete = lambda who: (who, "DeleteUser", pb.DeleteUserObj(), pb.StandardReply)  # noqa: E731
    n = [0]

    def victim():
        who = "victim%03d" % n[0]
        n[0] += 1
        w.join("boss", who, team, group)
        return who

    for i in range(ROUNDS):
        # Demotion: target leaves the Admin role and stays out of it.
        w.ok("boss", "AssignRoleToUser", pb.AssignRoleToUserObj(workspace_id=team, role_id=admin, user_id=target))
        results = at_once(w, delete(victim()), ("boss", "RemoveRoleFromUser", pb.RemoveRoleFromUserObj(
            workspace_id=team, role_id=admin, user_id=target), pb.StandardReply))
        role = get_doc(w.data, "role", admin) or {}
        broke("DeleteUser beside a demotion", [c for c, _ in results] == [0, 0] and
              "user:" + target not in role.get("members", []), "answers %r, Admin %r" % (results, role.get("members")))

        # Removal: target leaves the workspace and its group and stays out.
        results = at_once(w, delete(victim()), ("boss", "RemoveUserFromWorkspace", pb.RemoveUserFromWorkspaceObj(
            workspace_id=team, user_id=target), pb.StandardReply))
        ws, g = get_doc(w.data, "workspace", team) or {}, get_doc(w.data, "group", group) or {}
        broke("DeleteUser beside a removal", [c for c, _ in results] == [0, 0] and
              "user:" + target not in ws.get("members", []) + g.get("members", []),
              "answers %r, members %r" % (results, ws.get("members")))
        w.join("boss", "target", team)

        # Group addition: target joins the group and stays in it.
        results = at_once(w, delete(victim()), ("boss", "AddUserToGroup", pb.AddUserToGroupObj(
            workspace_id=team, group_id=group, user_id=target), pb.StandardReply))
        g = get_doc(w.data, "group", group) or {}
        broke("DeleteUser beside a group addition", [c for c, _ in results] == [0, 0] and
              "user:" + target in g.get("members", []), "answers %r, group %r" % (results, g.get("members")))

        # Rename: the new name stays.
        name = "Shared %02d" % i
        results = at_once(w, delete(victim()), ("boss", "RenameWorkspace", pb.RenameWorkspaceObj(
            workspace_id=team, new_name=name), pb.StandardReply))
        ws = get_doc(w.data, "workspace", team) or {}
        broke("DeleteUser beside a rename", [c for c, _ in results] == [0, 0] and ws.get("name") == name,
              "answers %r, name %r" % (results, ws.get("name")))


# AcceptInvite beside DeleteInvite ------------------------------------------------

def withdrawn_invitations(w):
    users(w, ["host", "guest"])
    team = new_team(w, "host", "Doors")
    for i in range(ROUNDS):
        w.ok("host", "InviteUser", pb.InviteUserObj(username="guest", workspace_id=team))
        invites = pending_for(w, "guest", team)
        check(len(invites) == 1, "one invitation for guest")
        key = invites[0] if invites else ""
        results = at_once(w, ("guest", "AcceptInvite", pb.AcceptInviteObj(invite_id=key), pb.StandardReply),
                          ("host", "DeleteInvite", pb.DeleteInviteObj(invite_id=key), pb.StandardReply))
        member = "user:" + w.ids["guest"] in (get_doc(w.data, "workspace", team) or {}).get("members", [])
        accepted, deleted = (results[0][0] == 0), (results[1][0] == 0)
        losers = [r for r in results if r[0] != 0]
        broke("AcceptInvite beside DeleteInvite", accepted != deleted and member == accepted and
              losers == [(5, "invite_not_found")] and not pending_for(w, "guest", team),
              "answers %r, member %r" % (results, member))
        if member:
            w.ok("host", "RemoveUserFromWorkspace", pb.RemoveUserFromWorkspaceObj(workspace_id=team,
                                                                                 user_id=w.ids["guest"]))


# DeleteArtifact beside a completing replacement ----------------------------------

def object_bytes(key):
    path = os.path.join(DATA, "dashboard_artifacts", key)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def replaced_content(w):
    users(w, ["keeper"])
    team = new_team(w, "keeper", "Files")
    w.ok("keeper", "CreateArtifactEndpoint", pb.CreateArtifactEndpointObj(
        workspace_id=team, name="Local storage", provider="local", key_prefix="artifacts", set_active=True),
         pb.ObjectAddedReply)
    for i in range(ROUNDS):
        old, new = b"old content %02d" % i, b"new content of round %02d" % i
        name = "doc%02d.txt" % i
        first = upload(w, "keeper", team, name, len(old))
        check(first is not None and chunk(w, "keeper", first.upload_id, old, 0, 0)[0] == 0, "the first content")
        files = {f.path: f for f in listing(w, "keeper", team)}
        file_id = files["/" + name].id if "/" + name in files else ""
        rep = w.ok("keeper", "InitWorkspaceFileReplacement", pb.InitWorkspaceFileReplacementObj(
            workspace_id=team, file_id=file_id, filename=name, file_size=len(new)), pb.InitUploadReply)
        if rep is None:
            continue
        results = at_once(
            w, ("keeper", "UploadChunk", pb.UploadChunkObj(upload_id=rep.upload_id, chunk_data=new, chunk_index=0,
                                                          offset=0), pb.UploadChunkReply),
            ("keeper", "DeleteArtifact", pb.DeleteArtifactObj(workspace_id=team, artifact_id=rep.artifact_id),
             pb.StandardReply))
        entry = {f.id: f for f in listing(w, "keeper", team)}.get(file_id)
        named = get_doc(DATA, "artifact", entry.artifact_id) if entry and entry.artifact_id else None
        expected = new if entry and entry.artifact_id == rep.artifact_id else old
        stored = object_bytes(named["object_key"]) if named else None
        code, link = w.call("keeper", "CreateWorkspaceFileDownloadLink", pb.CreateWorkspaceFileDownloadLinkObj(
            workspace_id=team, file_id=file_id), pb.CreateArtifactDownloadLinkReply)
        fetched = urllib.request.urlopen(link.download_url, timeout=30).read() if code == 0 else None
        deleted = results[1][0] == 0
        broke("DeleteArtifact beside a completing replacement",
              named is not None and stored == expected and fetched == expected and
              (not deleted or get_doc(DATA, "artifact", rep.artifact_id) is None),
              "answers %r, file names %r, object %r, link %r" % (results, entry and entry.artifact_id, stored,
                                                                 (code, fetched)))


# DeleteGroup beside a write naming the group -------------------------------------

def group_naming(w, team, group):
    """The records that name the group: its grants, its folder links and the
    invitations into it (feedback entries and artifacts keep it as history,
    and none is made here)."""
    grants = [k for k, d in all_docs(w.data, "workspace_filesystem_sandbox_grant").items()
              if d.get("subject_id") == group]
    links = [k for k, d in all_docs(w.data, "workspace_folder_group_link").items()
             if d.get("group_id") == "group:" + group]
    invites = [k for k, d in all_docs(w.data, "pending_invite").items() if d.get("group_id") == "group:" + group]
    return grants + links + invites


def beside_group_deletion(w):
    """Each round a fresh group of one workspace is deleted while the
    administrator grants it a folder, invites a newcomer into it or links a
    folder to it. Once the deletion answered ok nothing names the group, and
    every refusal is NotFound."""
    users(w, ["chief"])
    team = new_team(w, "chief", "Groups")
    shared = folder(w, "chief", team, "shared")
    writes = {
        "a group grant": lambda g, i: ("chief", "AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
            workspace_id=team, subject_type="group", subject_id=g, path_prefix="/shared", access="read"),
            pb.ObjectAddedReply),
        "an invitation into the group": lambda g, i: ("chief", "InviteUser", pb.InviteUserObj(
            email="newcomer%02d@example.com" % i, workspace_id=team, group_id=g), pb.StandardReply),
        "a folder link": lambda g, i: ("chief", "LinkWorkspaceFolderToGroup", pb.LinkWorkspaceFolderToGroupObj(
            workspace_id=team, folder_id=shared, group_id=g), pb.StandardReply),
    }
    for i in range(ROUNDS):
        for kind, write in writes.items():
            group = w.ok("chief", "AddGroup", pb.AddGroupObj(workspaceId=team, name="Crew %02d" % i),
                         pb.ObjectAddedReply)
            group = group.created_id if group else ""
            delete = ("chief", "DeleteGroup", pb.DeleteGroupObj(workspace_id=team, group_id=group), pb.StandardReply)
            # The call sent first mostly runs first: every other round the
            # deletion leads.
            first = i % 2 == 1
            results = at_once(w, *((delete, write(group, i)) if first else (write(group, i), delete)))
            deleted, written = results if first else results[::-1]
            left = group_naming(w, team, group)
            broke("DeleteGroup beside " + kind, deleted[0] == 0 and written[0] in (0, 5) and not left,
                  "answers %r, %r; left %r" % (deleted, written, left))


# DeleteUser beside a call of or about the account -----------------------------------

FORGOT_ROUNDS = 150


def beside_account_deletion(w):
    """Each round a fresh account is deleted while it asks for a password
    reset, changes its password, or an administrator grants it a folder. No
    call answers Internal, and once the deletion answered ok nothing names the
    account."""
    users(w, ["clerk"])
    team = new_team(w, "clerk", "Accounts")
    kinds = [
        ("a password reset", FORGOT_ROUNDS, lambda who: (who, "ForgotPassword", pb.ForgotPasswordObj(
            email=who + "@example.com"), pb.StandardReply)),
        ("a password change", ROUNDS, lambda who: (who, "ChangePassword", pb.ChangePasswordObj(
            current_password="pw " + who, new_password="new " + who), pb.StandardReply)),
        ("a user grant", ROUNDS, lambda who: ("clerk", "AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
            workspace_id=team, subject_type="user", subject_id=w.ids[who], path_prefix="/", access="read"),
            pb.ObjectAddedReply)),
    ]
    for n, (kind, rounds, call) in enumerate(kinds):
        people = ["gone%d-%03d" % (n, i) for i in range(rounds)]
        users(w, people)
        for i, who in enumerate(people):
            delete = (who, "DeleteUser", pb.DeleteUserObj(), pb.StandardReply)
            first = i % 2 == 1
            results = at_once(w, *((delete, call(who)) if first else (call(who), delete)))
            deleted, other = results if first else results[::-1]
            left = records_naming(DATA, w.ids[who])
            broke("DeleteUser beside " + kind, deleted[0] == 0 and other[0] != 13 and not left,
                  "answers %r, %r; left %r" % (deleted, other, left))


# DeleteWorkspace beside a creation inside it, DeleteUser beside an invitation ----

UPLOADS = os.path.join(DATA, "dashboard_artifacts", ".uploads")


def stored_objects(team):
    """The files the local storage holds for the workspace (its objects lie
    below a folder named by its key)."""
    root = os.path.join(DATA, "dashboard_artifacts")
    return [os.path.join(d, f) for d, _, files in os.walk(root) if team in d.split(os.sep) for f in files]


def open_uploads():
    return set(os.listdir(UPLOADS)) if os.path.isdir(UPLOADS) else set()


def with_storage(w, team):
    w.ok("founder", "CreateArtifactEndpoint", pb.CreateArtifactEndpointObj(
        workspace_id=team, name="Local storage", provider="local", key_prefix="artifacts", set_active=True),
         pb.ObjectAddedReply)


def group_of(w, team):
    r = w.ok("founder", "AddGroup", pb.AddGroupObj(workspaceId=team, name="Crew"), pb.ObjectAddedReply)
    return r.created_id if r else ""


def stored_file(w, team, name):
    """A workspace file whose content is complete; answers its id."""
    up = upload(w, "founder", team, name, 5)
    check(up is not None and chunk(w, "founder", up.upload_id, b"12345", 0, 0)[0] == 0, "the content of " + name)
    files = {f.path: f.id for f in listing(w, "founder", team)}
    return files.get("/" + name, "")


def founder_call(name, request, reply=pb.ObjectAddedReply):
    return ("founder", name, request, reply)


# Each creation: what it needs in a fresh workspace of the founder, then the
# call that races the workspace's deletion.
def create_folder(w, team):
    return founder_call("CreateWorkspaceFolder", pb.CreateWorkspaceFolderObj(workspace_id=team, name="new"))


def create_folder_at_path(w, team):
    return founder_call("CreateFolder", pb.CreateFolderObj(workspace_id=team, path="/new"))


def add_feedback(w, team):
    return founder_call("AddFeedbackEntry", pb.AddFeedbackEntryObj(workspace_id=team, feedback_content="fine",
                                                                   timestamp=1), pb.StandardReply)


def invite_by_name(w, team):
    return founder_call("InviteUser", pb.InviteUserObj(username="visitor", workspace_id=team), pb.StandardReply)


def invite_by_address(w, team):
    return founder_call("InviteUser", pb.InviteUserObj(email="nobody@example.com", workspace_id=team),
                        pb.StandardReply)


def add_group(w, team):
    return founder_call("AddGroup", pb.AddGroupObj(workspaceId=team, name="Crew"))


def add_role(w, team):
    return founder_call("AddRole", pb.AddRoleObj(workspace_id=team, name="Reader", permissions=["view_feedback"]))


def add_grant(w, team):
    return founder_call("AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
        workspace_id=team, subject_type="user", subject_id=w.ids["visitor"], path_prefix="/", access="read"))


def add_endpoint(w, team):
    return founder_call("CreateArtifactEndpoint", pb.CreateArtifactEndpointObj(
        workspace_id=team, name="Local storage", provider="local", key_prefix="artifacts", set_active=True))


def upload_file(w, team):
    with_storage(w, team)
    return founder_call("InitWorkspaceFileUpload", pb.InitWorkspaceFileUploadObj(
        workspace_id=team, filename="a.txt", file_size=5), pb.InitUploadReply)


def upload_artifact(w, team):
    with_storage(w, team)
    return founder_call("InitUpload", pb.InitUploadObj(workspace_id=team, filename="m.gguf", file_size=5),
                        pb.InitUploadReply)


def replace_content(w, team):
    with_storage(w, team)
    file_id = stored_file(w, team, "b.txt")
    return founder_call("InitWorkspaceFileReplacement", pb.InitWorkspaceFileReplacementObj(
        workspace_id=team, file_id=file_id, filename="b.txt", file_size=5), pb.InitUploadReply)


def complete_upload(w, team):
    with_storage(w, team)
    up = upload(w, "founder", team, "c.txt", 5)
    return founder_call("UploadChunk", pb.UploadChunkObj(upload_id=up.upload_id if up else "", chunk_data=b"12345",
                                                         chunk_index=0, offset=0), pb.UploadChunkReply)


def link_folder(w, team):
    group = group_of(w, team)
    folder_id = folder(w, "founder", team, "shared")
    return founder_call("LinkWorkspaceFolderToGroup", pb.LinkWorkspaceFolderToGroupObj(
        workspace_id=team, folder_id=folder_id, group_id=group), pb.StandardReply)


def link_extension(w, team):
    group = group_of(w, team)
    r = w.ok("founder", "AddExtension", pb.AddExtensionObj(workspace_id=team, extension=pb.ExtensionObject(
        name="Notes", extension_id="notes", version="1")), pb.ObjectAddedReply)
    return founder_call("LinkExtension", pb.LinkExtensionObj(workspace_id=team, group_id=group,
                                                             dashboard_extension_id=r.created_id if r else ""),
                        pb.StandardReply)


CREATIONS = [create_folder, create_folder_at_path, add_feedback, invite_by_name, invite_by_address, add_group,
             add_role, add_grant, add_endpoint, upload_file, upload_artifact, replace_content, complete_upload,
             link_folder, link_extension]


# Each call that names an account: it races that account's deletion.
def invitation_by_name(w, team, who):
    return ("founder", "InviteUser", pb.InviteUserObj(username=who, workspace_id=team), pb.StandardReply)


def invitation_by_address(w, team, who):
    return ("founder", "InviteUser", pb.InviteUserObj(email=who + "@example.com", workspace_id=team),
            pb.StandardReply)


def own_workspace(w, team, who):
    return (who, "AddWorkspace", pb.AddWorkspaceObj(name="Own"), pb.ObjectAddedReply)


NAMINGS = [invitation_by_name, invitation_by_address, own_workspace]


def deletions_beside_creations(w, rounds):
    """Each round, every creation races the deletion of a workspace of its
    own, and every call naming an account the deletion of that account, all
    at once. A workspace's deletion answers ok, and then nothing in the store
    names the workspace and the storage holds nothing of it; when an
    account's deletion answers ok (its own new workspace may refuse it),
    nothing names the account."""
    invitees = ["invitee%02d%d" % (i, k) for i in range(rounds) for k in range(len(NAMINGS))]
    users(w, ["founder", "visitor"] + invitees)
    host = new_team(w, "founder", "Host")
    pool = concurrent.futures.ThreadPoolExecutor(8)
    for i in range(rounds):
        def prepare(n):
            team = new_team(w, "founder", "T%02d-%02d" % (i, n))
            return team, CREATIONS[n](w, team)
        teams = list(pool.map(prepare, range(len(CREATIONS))))
        before = open_uploads()
        calls = []
        for team, call in teams:
            calls += [("founder", "DeleteWorkspace", pb.DeleteWorkspaceObj(workspace_id=team), pb.StandardReply), call]
        people = ["invitee%02d%d" % (i, k) for k in range(len(NAMINGS))]
        for who, naming in zip(people, NAMINGS):
            calls += [(who, "DeleteUser", pb.DeleteUserObj(), pb.StandardReply), naming(w, host, who)]
        results = at_once(w, *calls)
        for n, (team, _) in enumerate(teams):
            deleted, made = results[2 * n], results[2 * n + 1]
            left = records_naming(DATA, team)
            objects = stored_objects(team)
            broke("DeleteWorkspace beside " + CREATIONS[n].__name__, deleted[0] == 0 and not left + objects,
                  "answers %r, %r; left %r" % (deleted, made, left + objects))
        for k, who in enumerate(people):
            deleted, made = results[2 * (len(teams) + k)], results[2 * (len(teams) + k) + 1]
            left = records_naming(DATA, w.ids[who])
            broke("DeleteUser beside " + NAMINGS[k].__name__, deleted[0] != 0 or not left,
                  "answers %r, %r; left %r" % (deleted, made, left))
        # Every workspace of the round is gone: nothing it opened stays open.
        stray = sorted(open_uploads() - before)
        broke("the upload area after the deletions", not stray, "uploads left: %r" % stray)
    pool.shutdown()


# The whole store ------------------------------------------------------------------

def store_breaks():
    """Records of the store that break a rule."""
    people = {"user:" + k for k in all_docs(DATA, "user")}
    roles = all_docs(DATA, "role")
    bad = []
    for key, ws in all_docs(DATA, "workspace").items():
        ghosts = [m for m in ws.get("members", []) if m not in people]
        if ghosts:
            bad.append(("workspace lists deleted users", key, ghosts))
        own = [r for r in roles.values() if r.get("workspace_id") == "workspace:" + key]
        held = {}
        for r in own:
            for m in r.get("members", []):
                held.setdefault(m, set()).update(r.get("permissions", []))
        admins = [m for m, keys in held.items() if set(ALL_KEYS) <= keys and m in people]
        if ws.get("members") and not admins:
            bad.append(("workspace without a full administrator", key, ws.get("members")))
    for table in ("role", "group"):
        for key, doc in all_docs(DATA, table).items():
            ghosts = [m for m in doc.get("members", []) if m not in people]
            if ghosts:
                bad.append((table + " lists deleted users", key, ghosts))
    artifacts = all_docs(DATA, "artifact")
    for key, f in all_docs(DATA, "workspace_file").items():
        target = f.get("artifact_id")
        if f.get("kind") == "file" and target:
            a = artifacts.get(target.split(":", 1)[1])
            if a is None or (a.get("is_complete") and object_bytes(a["object_key"]) is None):
                bad.append(("file without its content", key, target))
    return bad


def run(w):
    deletions_beside_creations(w, DELETION_ROUNDS)
    admins_deleting_themselves(w)
    beside_deletion(w)
    withdrawn_invitations(w)
    replaced_content(w)
    beside_group_deletion(w)
    beside_account_deletion(w)
    for kind, (count, rounds) in BROKEN.items():
        print("%s: %d of %d rounds broke a rule" % (kind, count, rounds))
        check(count == 0, "%s: %d rounds broke a rule" % (kind, count))
    bad = store_breaks()
    print("records breaking a rule in the store: %d" % len(bad))
    check(bad == [], "the store keeps the rules: %r" % bad[:5])


def main():
    serve(lambda server, w: run(w))


if __name__ == "__main__":
    main()
