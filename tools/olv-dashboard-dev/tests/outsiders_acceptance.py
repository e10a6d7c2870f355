"""What an outsider can do to a user of the dashboard server, and what a
deleted workspace leaves behind, checked from outside with python3-grpcio.

  outsiders_acceptance.py BINARY PB2_DIR TMP_DIR

Starts olv-dashboard-dev and, through the service:
- an outsider invites a user by name, reads the user's id from the invitation
  and tries to put the user into a group of the outsider's workspace, which
  holds an extension to install by itself; the user's snapshot shows nothing
  of that workspace but the invitation, also when an older store lists the
  user in the group; once the user has accepted, the group takes the user;
- group and workspace names over the name bounds are refused;
- a workspace with files, an artifact, an open upload, folder links, grants,
  an invitation and feedback is deleted: none of its records stays, nor any
  of its objects in the local storage, while another workspace keeps its own;
- a group with a grant, a folder link and invitations is deleted: nothing
  names it any more, and every write that takes a group id refuses it, as it
  refuses a group of another workspace;
- an account with grants and a password reset is deleted: only its files,
  artifacts and feedback name it, and a grant naming it is refused.
Prints one line per failed check and exits 1 when any failed.
"""
import os
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workspaces_acceptance as wa  # noqa: E402  (shares the client, the users and the checks)
from workspaces_acceptance import check, pb  # noqa: E402
from hostile_clients_acceptance import DATA, UPLOADS, chunk, folder, listing, serve, upload  # noqa: E402
from stored_docs import all_docs, get_doc, put_doc, records_naming  # noqa: E402

NOT_A_MEMBER = (3, "Only members of the workspace can be added to its groups")
OBJECTS = os.path.join(DATA, "dashboard_artifacts")


def added(w, who, name, request, what=""):
    r = w.ok(who, name, request, pb.ObjectAddedReply, what)
    return r.created_id if r else ""


def stored_objects():
    """The files of the local storage, the upload area included."""
    out = set()
    for root, _, names in os.walk(OBJECTS):
        out.update(os.path.relpath(os.path.join(root, n), OBJECTS) for n in names)
    return out


# An outsider and a user ------------------------------------------------------------

def outsider(w):
    victim = w.user("victim")
    w.user("mallory")
    lure = added(w, "mallory", "AddWorkspace", pb.AddWorkspaceObj(name="Lure"))
    trap = added(w, "mallory", "AddGroup", pb.AddGroupObj(workspaceId=lure, name="Trap"))
    ext = added(w, "mallory", "AddExtension", pb.AddExtensionObj(workspace_id=lure, extension=pb.ExtensionObject(
        name="Helper", extension_id="com.example.helper", auto_install=True)))
    w.ok("mallory", "LinkExtension", pb.LinkExtensionObj(workspace_id=lure, group_id=trap, dashboard_extension_id=ext))

    # The invitation shows the user's id to the one who invited.
    w.ok("mallory", "InviteUser", pb.InviteUserObj(username="victim", workspace_id=lure))
    snap = w.snapshot("mallory")
    seen = [i.user_id for i in snap.pending_invites] if snap else []
    check(seen == [victim], "the inviter's snapshot names the invitee: %r" % seen)
    before = get_doc(DATA, "group", trap)
    w.refused("mallory", "AddUserToGroup", pb.AddUserToGroupObj(workspace_id=lure, group_id=trap, user_id=victim),
              NOT_A_MEMBER, what="an invitee")
    w.refused("mallory", "AddUserToGroup", pb.AddUserToGroupObj(workspace_id=lure, group_id=trap, user_id="nobody"),
              NOT_A_MEMBER, what="an unknown id")
    check(get_doc(DATA, "group", trap) == before, "the group is unchanged")

    def shows_nothing(what):
        snap = w.snapshot("victim")
        entry = wa.workspace_of(snap, lure) if snap else None
        check(entry is not None and not entry.groups and not entry.extensions and not entry.roles,
              "%s: the invitation entry only: %r" % (what, entry))
        check(snap is not None and not snap.extensionIdMapping, "%s: no extension reaches the user: %r" %
              (what, snap and dict(snap.extensionIdMapping)))

    shows_nothing("after the refusal")
    # A store written before groups took members alone may list the user anyway.
    doc = get_doc(DATA, "group", trap)
    doc["members"] = doc["members"] + ["user:" + victim]
    put_doc(DATA, "group", trap, doc)
    secret = folder(w, "mallory", lure, "bait")
    w.ok("mallory", "AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
        workspace_id=lure, subject_type="group", subject_id=trap, path_prefix="/bait", access="read"),
         pb.ObjectAddedReply)
    shows_nothing("listed in the group by the store")
    code, r = w.call("victim", "ListWorkspaceFiles", pb.ListWorkspaceFilesObj(workspace_id=lure),
                     pb.ListWorkspaceFilesReply)
    check(code != 0 or not r.files, "the group's grant gives an outsider nothing: %r" % ((code, r),))
    check(secret != "", "the folder")

    # Once a member, the user joins groups as before.
    invites = [k for k, d in all_docs(DATA, "pending_invite").items() if d.get("user") == "user:" + victim]
    for key in invites:
        w.ok("victim", "AcceptInvite", pb.AcceptInviteObj(invite_id=key))
    w.ok("mallory", "RemoveUserFromGroup", pb.RemoveUserFromGroupObj(workspace_id=lure, group_id=trap,
                                                                     user_id=victim))
    w.ok("mallory", "AddUserToGroup", pb.AddUserToGroupObj(workspace_id=lure, group_id=trap, user_id=victim))
    snap = w.snapshot("victim")
    entry = wa.workspace_of(snap, lure) if snap else None
    check(entry is not None and [g.id for g in entry.groups] == [trap] and ext in snap.extensionIdMapping,
          "a member's group and its extension: %r" % entry)


def group_names(w):
    team = added(w, "mallory", "AddWorkspace", pb.AddWorkspaceObj(name="Names"))
    long_name = (3, "Group names cannot be longer than 255 bytes")
    control = (3, "Group names cannot contain control characters")
    for name, expected in (("g" * 256, long_name), ("g" * (4 << 20), long_name), ("a\x07b", control),
                           ("a\x7f", control)):
        w.refused("mallory", "AddGroup", pb.AddGroupObj(workspaceId=team, name=name), expected, pb.ObjectAddedReply,
                  what=repr(name[:8]))
    kept = added(w, "mallory", "AddGroup", pb.AddGroupObj(workspaceId=team, name="\u00e9" * 127 + "g"))
    for name, expected in (("g" * 256, long_name), ("a\nb", control)):
        w.refused("mallory", "RenameGroup", pb.RenameGroupObj(workspace_id=team, group_id=kept, new_name=name),
                  expected, what=repr(name[:8]))
    check(get_doc(DATA, "group", kept)["name"] == "\u00e9" * 127 + "g", "a name of 255 bytes is taken and kept")
    # A workspace's name reaches every invitee's snapshot: the same bounds.
    w.refused("mallory", "AddWorkspace", pb.AddWorkspaceObj(name="w" * 256),
              (3, "Workspace names cannot be longer than 255 bytes"), pb.ObjectAddedReply)
    w.refused("mallory", "RenameWorkspace", pb.RenameWorkspaceObj(workspace_id=team, new_name="a\x01b"),
              (3, "Workspace names cannot contain control characters"))


# A deleted workspace -----------------------------------------------------------------

def naming(table, team):
    """The records of a table that name the workspace."""
    ids = ("workspace:" + team, team)
    return [k for k, d in all_docs(DATA, table).items() if d.get("workspace_id") in ids]


def deleted_workspace(w):
    w.user("owner")
    w.user("helper")
    w.user("guest")
    gone = added(w, "owner", "AddWorkspace", pb.AddWorkspaceObj(name="Gone"))
    kept = added(w, "owner", "AddWorkspace", pb.AddWorkspaceObj(name="Kept"))
    w.join("owner", "helper", gone)
    for team in (gone, kept):
        added(w, "owner", "CreateArtifactEndpoint", pb.CreateArtifactEndpointObj(
            workspace_id=team, name="Local storage", provider="local", key_prefix="artifacts", set_active=True))
    before = stored_objects()

    mib = os.urandom(1 << 20)
    docs = folder(w, "owner", gone, "docs")
    for i in range(3):
        r = upload(w, "owner", gone, "part%d.bin" % i, len(mib), parent=docs)
        check(r is not None and chunk(w, "owner", r.upload_id, mib, 0, 0)[0] == 0, "a file of the workspace")
    art = w.ok("owner", "InitUpload", pb.InitUploadObj(filename="model.gguf", file_size=4, workspace_id=gone),
               pb.InitUploadReply)
    check(art is not None and chunk(w, "owner", art.upload_id, b"gguf", 0, 0)[0] == 0, "an artifact")
    open_one = upload(w, "owner", gone, "open.bin", 8, parent=docs)
    check(open_one is not None and chunk(w, "owner", open_one.upload_id, b"half", 0, 0)[0] == 0, "an open upload")
    crew = added(w, "owner", "AddGroup", pb.AddGroupObj(workspaceId=gone, name="Crew"))
    w.ok("owner", "LinkWorkspaceFolderToGroup", pb.LinkWorkspaceFolderToGroupObj(workspace_id=gone, folder_id=docs,
                                                                                 group_id=crew))
    w.ok("owner", "AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
        workspace_id=gone, subject_type="user", subject_id=w.ids["helper"], path_prefix="/docs", access="read"),
         pb.ObjectAddedReply)
    w.ok("owner", "InviteUser", pb.InviteUserObj(username="guest", workspace_id=gone))
    w.ok("owner", "AddFeedbackEntry", pb.AddFeedbackEntryObj(workspace_id=gone, feedback_content="fine", timestamp=1))

    other = upload(w, "owner", kept, "kept.bin", 4)
    check(other is not None and chunk(w, "owner", other.upload_id, b"kept", 0, 0)[0] == 0, "a file elsewhere")
    added_objects = stored_objects() - before
    check(len(added_objects) >= 6, "the objects and the open upload stand: %r" % sorted(added_objects))

    tables = ("workspace_file", "workspace_folder_group_link", "workspace_filesystem_sandbox_grant", "artifact",
              "artifact_endpoint", "pending_invite", "feedback_entry", "group", "role")
    check(all(naming(t, gone) for t in tables), "every kind of record is there: %r" %
          {t: len(naming(t, gone)) for t in tables})
    w.ok("owner", "DeleteWorkspace", pb.DeleteWorkspaceObj(workspace_id=gone))
    left = {t: naming(t, gone) for t in tables if naming(t, gone)}
    check(left == {}, "no record of the deleted workspace stays: %r" % left)
    check(get_doc(DATA, "workspace", gone) is None, "the workspace record is gone")
    remaining = stored_objects() - before
    kept_key = get_doc(DATA, "artifact", other.artifact_id)["object_key"] if other else ""
    check(remaining == {kept_key}, "only the other workspace's object stays: %r" % sorted(remaining))
    check(not os.listdir(UPLOADS) if os.path.isdir(UPLOADS) else True, "the upload area is empty")
    files = {f.path: f for f in listing(w, "owner", kept)}
    code, link = w.call("owner", "CreateWorkspaceFileDownloadLink", pb.CreateWorkspaceFileDownloadLinkObj(
        workspace_id=kept, file_id=files["/kept.bin"].id if "/kept.bin" in files else ""),
        pb.CreateArtifactDownloadLinkReply)
    body = urllib.request.urlopen(link.download_url, timeout=30).read() if code == 0 else None
    check(body == b"kept", "the other workspace's file still downloads: %r" % ((code, body),))


# A deleted group and a deleted account ----------------------------------------------

def group_refusals(w, team, group, expected):
    """The writes that take a group id, each refused as expected, storing nothing."""
    before = {t: len(all_docs(DATA, t)) for t in ("workspace_filesystem_sandbox_grant", "artifact", "feedback_entry",
                                                  "pending_invite", "workspace_folder_group_link")}
    docs = [f.id for f in listing(w, "lead", team) if f.path == "/docs"]
    calls = [
        ("AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
            workspace_id=team, subject_type="group", subject_id=group, path_prefix="/docs", access="read"),
         pb.ObjectAddedReply),
        ("InitUpload", pb.InitUploadObj(workspace_id=team, filename="m.gguf", file_size=4, group_id=group),
         pb.InitUploadReply),
        ("AddFeedbackEntry", pb.AddFeedbackEntryObj(workspace_id=team, feedback_content="fine", timestamp=2,
                                                    group_id=group), pb.StandardReply),
        ("InviteUser", pb.InviteUserObj(email="later@example.com", workspace_id=team, group_id=group),
         pb.StandardReply),
        ("LinkWorkspaceFolderToGroup", pb.LinkWorkspaceFolderToGroupObj(
            workspace_id=team, folder_id=docs[0] if docs else "", group_id=group), pb.StandardReply),
    ]
    for name, request, reply in calls:
        w.refused("lead", name, request, expected, reply, what="naming group %s" % group)
    after = {t: len(all_docs(DATA, t)) for t in before}
    check(after == before, "nothing stored by the refused writes: %r, before %r" % (after, before))
    check(not os.listdir(UPLOADS) if os.path.isdir(UPLOADS) else True, "nothing left in the upload area")


def deleted_group(w):
    """A deleted group is named by nothing, and no write names it again; a
    group of another workspace is refused the same way."""
    w.user("lead")
    w.user("newcomer")
    team = added(w, "lead", "AddWorkspace", pb.AddWorkspaceObj(name="Teams"))
    elsewhere = added(w, "lead", "AddWorkspace", pb.AddWorkspaceObj(name="Elsewhere"))
    added(w, "lead", "CreateArtifactEndpoint", pb.CreateArtifactEndpointObj(
        workspace_id=team, name="Local storage", provider="local", key_prefix="artifacts", set_active=True))
    docs = folder(w, "lead", team, "docs")
    crew = added(w, "lead", "AddGroup", pb.AddGroupObj(workspaceId=team, name="Crew"))
    foreign = added(w, "lead", "AddGroup", pb.AddGroupObj(workspaceId=elsewhere, name="Foreign"))
    added(w, "lead", "AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
        workspace_id=team, subject_type="group", subject_id=crew, path_prefix="/docs", access="read"))
    w.ok("lead", "LinkWorkspaceFolderToGroup", pb.LinkWorkspaceFolderToGroupObj(workspace_id=team, folder_id=docs,
                                                                                group_id=crew))
    w.ok("lead", "InviteUser", pb.InviteUserObj(username="newcomer", workspace_id=team, group_id=crew))
    w.ok("lead", "InviteUser", pb.InviteUserObj(email="stranger@example.com", workspace_id=team, group_id=crew))
    check(sorted(t for t, _ in records_naming(DATA, crew)) ==
          ["pending_invite", "pending_invite", "workspace_filesystem_sandbox_grant", "workspace_folder_group_link"],
          "its grant, its link and two invitations name the group: %r" % records_naming(DATA, crew))

    w.ok("lead", "DeleteGroup", pb.DeleteGroupObj(workspace_id=team, group_id=crew))
    check(records_naming(DATA, crew) == [], "nothing names the deleted group: %r" % records_naming(DATA, crew))
    invites = [k for k, d in all_docs(DATA, "pending_invite").items() if d.get("workspace_id") == "workspace:" + team]
    check(invites == [], "the invitations into it went with it: %r" % invites)
    group_refusals(w, team, crew, (5, "Group does not exist"))
    group_refusals(w, team, foreign, (5, "Group does not exist in workspace"))

    # A group of the workspace is taken by each of them.
    kept = added(w, "lead", "AddGroup", pb.AddGroupObj(workspaceId=team, name="Kept"))
    added(w, "lead", "AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
        workspace_id=team, subject_type="group", subject_id=kept, path_prefix="/docs", access="read"))
    r = w.ok("lead", "InitUpload", pb.InitUploadObj(workspace_id=team, filename="m.gguf", file_size=4, group_id=kept),
             pb.InitUploadReply)
    check(r is not None and chunk(w, "lead", r.upload_id, b"gguf", 0, 0)[0] == 0, "an artifact of the group")
    w.ok("lead", "AddFeedbackEntry", pb.AddFeedbackEntryObj(workspace_id=team, feedback_content="fine", timestamp=3,
                                                            group_id=kept))


def deleted_account(w):
    """A deleted account's grants and password reset go with it; its files,
    artifacts and feedback keep its id; a grant naming it is refused."""
    w.user("leaver")
    team = added(w, "lead", "AddWorkspace", pb.AddWorkspaceObj(name="Leavers"))
    added(w, "lead", "CreateArtifactEndpoint", pb.CreateArtifactEndpointObj(
        workspace_id=team, name="Local storage", provider="local", key_prefix="artifacts", set_active=True))
    w.join("lead", "leaver", team)
    leaver = w.ids["leaver"]
    folder(w, "lead", team, "own")
    for prefix in ("/own", "/"):
        added(w, "lead", "AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
            workspace_id=team, subject_type="user", subject_id=leaver, path_prefix=prefix, access="read_write"))
    # A grant of a workspace the account has already left.
    elsewhere = added(w, "lead", "AddWorkspace", pb.AddWorkspaceObj(name="Left"))
    added(w, "lead", "AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
        workspace_id=elsewhere, subject_type="user", subject_id=leaver, path_prefix="/", access="read"))
    r = upload(w, "leaver", team, "mine.txt", 4)
    check(r is not None and chunk(w, "leaver", r.upload_id, b"mine", 0, 0)[0] == 0, "the account's file")
    w.ok("leaver", "AddFeedbackEntry", pb.AddFeedbackEntryObj(workspace_id=team, feedback_content="bye", timestamp=4))
    w.c.call("ForgotPassword", pb.ForgotPasswordObj(email="leaver@example.com"), pb.StandardReply)
    tables = lambda: sorted({t for t, _ in records_naming(DATA, leaver)})  # noqa: E731
    check({"workspace_filesystem_sandbox_grant", "password_reset"} <= set(tables()),
          "grants and a reset name the account: %r" % tables())

    w.ok("leaver", "DeleteUser", pb.DeleteUserObj())
    check(tables() == ["artifact", "feedback_entry", "workspace_file"],
          "only the history names the deleted account: %r" % records_naming(DATA, leaver))
    w.refused("lead", "AddFilesystemSandboxGrant", pb.AddFilesystemSandboxGrantObj(
        workspace_id=team, subject_type="user", subject_id=leaver, path_prefix="/", access="read"),
              (5, "User does not exist"), pb.ObjectAddedReply)
    files = {f.path: f for f in listing(w, "lead", team)}
    check("/mine.txt" in files, "the account's file stays in the workspace")


def run(server, w):
    outsider(w)
    group_names(w)
    deleted_workspace(w)
    deleted_group(w)
    deleted_account(w)


def main():
    serve(run)


if __name__ == "__main__":
    main()
