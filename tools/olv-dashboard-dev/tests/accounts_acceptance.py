"""Accounts of the dashboard server, checked from outside with python3-grpcio.

  accounts_acceptance.py BINARY PB2_DIR TMP_DIR

Starts olv-dashboard-dev with a key file of its own and a mail folder, calls
the account operations, reads the database with sqlite3, the mails from the
folder and the server's log (at trace level), and checks hashes with
python3-argon2 and tokens with python3-jwt. Prints one line per failed check
and exits 1 when any failed.
"""
import base64
import glob
import os
import re
import sqlite3
import json
import shutil
import subprocess
import sys
import threading
import time

import argon2
import grpc
import jwt

BINARY, PB2_DIR, TMP = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, PB2_DIR)
import olv_dashboard_pb2 as pb  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stored_docs import get_doc, put_doc  # noqa: E402

FAILURES = []
CHECKS = [0]


def check(ok, what):
    CHECKS[0] += 1
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


MAIL_DIR = os.path.join(TMP, "mails")
BASE_URL = "http://front.example/app/"


def start_server(data, key_file):
    log = open(os.path.join(TMP, "server.log"), "wb")
    env = dict(os.environ, SPDLOG_LEVEL="trace", NO_COLOR="1")
    proc = subprocess.Popen([BINARY, "--listen", "127.0.0.1:0", "--data-dir", data, "--jwt-key-file", key_file,
                             "--base-url", BASE_URL, "--mail-dir", MAIL_DIR],
                            stdout=subprocess.PIPE, stderr=log, env=env)
    line = proc.stdout.readline().decode()
    m = re.match(r"listening (\d+)", line)
    if not m:
        raise SystemExit("server did not start: %r" % line)
    return proc, int(m.group(1))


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


def mails(subject):
    """The mails written so far under this subject, in sending order."""
    found = []
    for name in sorted(glob.glob(os.path.join(MAIL_DIR, "mail-*.json")),
                       key=lambda n: int(re.search(r"mail-(\d+)\.json$", n).group(1))):
        with open(name, encoding="utf-8") as f:
            mail = json.load(f)
        if mail["subject"] == subject:
            found.append(mail)
    return found


def db_rows(data, table):
    con = sqlite3.connect(os.path.join(data, "store_db_local_dashboard", "dashboard.default.sqlite3"))
    try:
        names = [r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type='table'")]
        found = [n for n in names if n.strip('"') == table]
        if not found:
            return []
        cols = [r[1] for r in con.execute('PRAGMA table_info("%s")' % found[0])]
        out = []
        for row in con.execute('SELECT * FROM "%s"' % found[0]):
            rec = dict(zip(cols, row))
            for v in rec.values():
                if isinstance(v, str) and v.startswith("{"):
                    try:
                        doc = json.loads(v)
                        doc.setdefault("_key", rec.get("key") or rec.get("id"))
                        out.append(doc)
                        break
                    except ValueError:
                        pass
        return out
    finally:
        con.close()


def main():
    shutil.rmtree(TMP, ignore_errors=True)
    os.makedirs(TMP)
    data = os.path.join(TMP, "data")
    key = os.urandom(32)
    key_file = os.path.join(TMP, "jwt.key")
    with open(key_file, "wb") as f:
        f.write(key)
    proc, port = start_server(data, key_file)
    c = Client(port)
    secrets = []
    try:
        code, r = c.call("GetInfo", pb.GetInfoObj(), pb.GetInfoReply)
        check(code == 0 and r.info.name == "Private dashboard", "GetInfo names the server: %r" % (r,))
        code, r = c.call("Echo", pb.EchoObj(msg="x"), pb.StandardReply)
        check(code == 0 and (r.result, r.status) == ("x", "ok"), "Echo x: %r" % (r,))

        password = "correct horse battery staple"
        secrets.append(password)
        reg = pb.RegisterUserObj(username="alice", password=password, fullName="Alice A", email="alice@example.com")
        code, r = c.call("RegisterUser", reg, pb.StandardReply)
        check(code == 0 and (r.result, r.status) == ("registered", "ok"), "RegisterUser: %r" % (r,))
        users = db_rows(data, "user")
        check(len(users) == 1, "one user stored: %r" % len(users))
        if users:
            stored = users[0]["hashed_password"]
            check(re.match(r"^\$argon2id\$v=19\$m=19456,t=2,p=1\$", stored) is not None, "PHC form: %s" % stored)
            try:
                check(argon2.PasswordHasher().verify(stored, password), "python3-argon2 verifies")
            except Exception as e:  # noqa: BLE001
                check(False, "python3-argon2 verifies: %s" % e)
            check(users[0]["is_activated"] is True and users[0]["last_feedback_entry_timestamp"] == 0,
                  "stored activated with no feedback time")
        tokens = db_rows(data, "activation_token")
        check(len(tokens) == 1 and re.fullmatch(r"[A-Za-z0-9]{32}", tokens[0]["token"] or "") is not None,
              "one 32-character activation token")
        sent = mails("Activate Your Olv Tramel Account")
        link = BASE_URL + "activate?token=" + (tokens[0]["token"] if tokens else "?")
        check(len(sent) == 1 and sent[0]["to"] == "alice@example.com" and sent[0]["html"].count(link) == 2,
              "the activation mail carries the stored token's link twice: %r" % [m["to"] for m in sent])
        code, r = c.call("RegisterUser", reg, pb.StandardReply)
        check((code, r) == (3, "username_exists"), "second registration: %r" % ((code, r),))

        # Concurrent registrations of one new name: exactly one succeeds.
        results = []

        def register(i):
            results.append(c.call("RegisterUser", pb.RegisterUserObj(username="racer", password="p%d" % i,
                                                                     fullName="R", email="r%d@x.y" % i),
                                  pb.StandardReply)[0])
        threads = [threading.Thread(target=register, args=(i,)) for i in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        check(sorted(results) == [0, 3, 3, 3, 3, 3], "concurrent duplicates: %r" % results)
        racers = [u for u in db_rows(data, "user") if u["username"] == "racer"]
        check(len(racers) == 1, "one racer stored: %d" % len(racers))

        # The same for one new e-mail address under different names.
        results = []

        def register_email(i):
            results.append(c.call("RegisterUser", pb.RegisterUserObj(username="mailer%d" % i, password="p",
                                                                     fullName="M", email="same@x.y"),
                                  pb.StandardReply))
        threads = [threading.Thread(target=register_email, args=(i,)) for i in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        check(sorted(code for code, _ in results) == [0, 3, 3, 3, 3, 3]
              and all(r == "email_exists" for code, r in results if code == 3),
              "concurrent duplicate addresses: %r" % results)
        check(len([u for u in db_rows(data, "user") if u["email"] == "same@x.y"]) == 1, "one address stored")

        code, r = c.call("Login", pb.LoginObj(username="alice", password=password), pb.LoginReply)
        check(code == 0 and r.fullName == "Alice A", "Login: %r" % ((code, r),))
        token = r.token if code == 0 else ""
        secrets.append(token)
        claims = jwt.decode(token, key, algorithms=["HS256"])
        check(re.fullmatch(r"user:.+", claims["sub"]) is not None and claims["exp"] - claims["iat"] == 604800
              and claims["nbf"] == claims["iat"], "token claims: %r" % claims)
        code, r = c.call("Login", pb.LoginObj(username="alice", email="alice@example.com", password=password),
                         pb.LoginReply)
        check((code, r) == (3, "Cannot use both username and email. Please use only one."), "both: %r" % ((code, r),))
        code, r = c.call("Login", pb.LoginObj(email="alice@example.com", password="wrong"), pb.LoginReply)
        check(code == 16 and r.startswith("Password invalid: "), "wrong password: %r" % ((code, r),))
        code, r = c.call("Login", pb.LoginObj(username="", email="alice@example.com", password=password),
                         pb.LoginReply)
        check(code == 0 and jwt.decode(r.token, key, algorithms=["HS256"])["sub"] == claims["sub"],
              "an empty username with an address logs in by address: %r" % ((code, r),))
        if code == 0:
            secrets.append(r.token)

        # Tokens: another key, a scheme word, expired beyond the leeway, a control byte.
        now = int(time.time())
        other = jwt.encode({"sub": claims["sub"], "iat": now, "nbf": now, "exp": now + 600}, os.urandom(32), "HS256")
        code, r = c.call("ResendActivationEmail", pb.ResendActivationEmailObj(), pb.StandardReply, other)
        check(code == 16 and r.startswith("Token invalid: "), "another key: %r" % ((code, r),))
        code, r = c.call("ResendActivationEmail", pb.ResendActivationEmailObj(), pb.StandardReply, "Bearer " + token)
        check(code == 16 and r.startswith("Token invalid: "), "Bearer prefix: %r" % ((code, r),))
        for age, refused in ((899, False), (901, True)):
            t = jwt.encode({"sub": claims["sub"], "iat": now - 2000, "nbf": now - 2000, "exp": now - age}, key, "HS256")
            code, r = c.call("ResendActivationEmail", pb.ResendActivationEmailObj(), pb.StandardReply, t)
            if refused:
                check(code == 16 and r.startswith("Token invalid: "), "expired %d s ago: %r" % (age, (code, r)))
            else:
                check((code, r) == (3, "user_already_activated"), "expired %d s ago: %r" % (age, (code, r)))
        code, r = c.call("ResendActivationEmail", pb.ResendActivationEmailObj(), pb.StandardReply)
        check((code, r) == (16, "No valid auth token"), "no token: %r" % ((code, r),))
        for what, t in (("not valid for 1000 s", jwt.encode({"sub": claims["sub"], "iat": now, "nbf": now + 1000,
                                                             "exp": now + 5000}, key, "HS256")),
                        ("issued 1000 s ahead", jwt.encode({"sub": claims["sub"], "iat": now + 1000, "nbf": now,
                                                            "exp": now + 5000}, key, "HS256")),
                        ("unsigned", jwt.encode({"sub": claims["sub"], "iat": now, "exp": now + 600}, None, "none")),
                        ("HS512 with the key", jwt.encode({"sub": claims["sub"], "iat": now, "exp": now + 600}, key,
                                                          "HS512")),
                        ("payload changed", token.split(".")[0] + "." + base64.urlsafe_b64encode(json.dumps(
                            {"sub": "user:other", "iat": now, "nbf": now, "exp": now + 600}).encode()).decode()
                         .rstrip("=") + "." + token.split(".")[2])):
            code, r = c.call("ResendActivationEmail", pb.ResendActivationEmailObj(), pb.StandardReply, t)
            check(code == 16 and r.startswith("Token invalid: "), "%s: %r" % (what, (code, r)))
        t = jwt.encode({"sub": "workspace:w1", "iat": now, "exp": now + 600}, key, "HS256")
        code, r = c.call("ResendActivationEmail", pb.ResendActivationEmailObj(), pb.StandardReply, t)
        check((code, r) == (16, "User not found"), "subject of another table: %r" % ((code, r),))
        t = jwt.encode({"sub": "nocolon", "iat": now}, key, "HS256")
        code, r = c.call("ResendActivationEmail", pb.ResendActivationEmailObj(), pb.StandardReply, t)
        check((code, r) == (16, "Token subject invalid"), "subject without colon: %r" % ((code, r),))

        run_later_checks(c, data, token, password, secrets)
        run_edge_checks(c, data, key, token, secrets)
    finally:
        proc.terminate()
        proc.wait(10)
    with open(os.path.join(TMP, "server.log"), "rb") as f:
        log = f.read().decode(errors="replace")
    check("Would send email to alice@example.com cc [] reply_to None subject: Activate Your Olv Tramel Account\n"
          "If not in local dashboard mode!" in log, "the activation mail's log event")
    check('Would send email to x@y.z cc ["X@y", "alice@example.com"] reply_to None subject: Hi\n' in log,
          "the extension mail's log event")
    check("Would send email to bob@example.com cc [] reply_to None subject: Invited to <b> Olv Tramel" in log,
          "the invitation's log event")
    check("Going to remove stale old users!" in log, "the clean-up names the stale account")
    secrets.extend([key.hex(), base64.b64encode(key).decode(), base64.urlsafe_b64encode(key).decode().rstrip("=")])
    for s in secrets:
        check(s not in log, "a password, token, code or key appears in the log: %s..." % s[:6])
    if FAILURES:
        sys.exit(1)
    print("all %d checks passed" % CHECKS[0])


ALL_KEYS = ["manage_workspace", "manage_roles", "invite_users", "manage_users", "manage_groups",
            "manage_group_members", "manage_models", "manage_agents", "manage_tools", "manage_extensions",
            "manage_servers", "link_resources", "view_feedback", "delete_feedback"]


def register_and_login(c, username, email, password):
    code, r = c.call("RegisterUser", pb.RegisterUserObj(username=username, password=password, fullName=username,
                                                        email=email), pb.StandardReply)
    check(code == 0, "register %s: %r" % (username, (code, r)))
    code, r = c.call("Login", pb.LoginObj(username=username, password=password), pb.LoginReply)
    check(code == 0, "login %s: %r" % (username, (code, r)))
    return r.token if code == 0 else ""


def run_later_checks(c, data, token, password, secrets):
    # Passwords.
    code, r = c.call("ChangePassword", pb.ChangePasswordObj(current_password="nope", new_password="x"),
                     pb.StandardReply, token)
    check((code, r) == (3, "invalid_current_password"), "wrong current password: %r" % ((code, r),))
    new_password = "another long secret"
    secrets.append(new_password)
    code, r = c.call("ChangePassword", pb.ChangePasswordObj(current_password=password, new_password=new_password),
                     pb.StandardReply, token)
    check(code == 0 and r.result == "password_changed", "password change: %r" % ((code, r),))
    code, r = c.call("Login", pb.LoginObj(username="alice", password=new_password), pb.LoginReply)
    check(code == 0, "login with the new password: %r" % ((code, r),))
    code, r = c.call("ForgotPassword", pb.ForgotPasswordObj(email="nobody@example.com"), pb.StandardReply)
    check(code == 0 and (r.result, r.status) == ("reset_email_sent", "ok"), "forgot unknown: %r" % ((code, r),))
    check(db_rows(data, "password_reset") == [], "nothing stored for an unknown address")
    code, r = c.call("ForgotPassword", pb.ForgotPasswordObj(email="alice@example.com"), pb.StandardReply)
    resets = db_rows(data, "password_reset")
    check(code == 0 and len(resets) == 1 and len(resets[0]["token"]) == 32, "forgot known: %r" % resets)
    sent = mails("Password Reset Request")
    link = BASE_URL + "reset_password#reset_code=" + (resets[0]["token"] if resets else "?")
    check(len(sent) == 1 and sent[0]["to"] == "alice@example.com" and sent[0]["html"].count(link) == 2,
          "the reset mail carries the stored token's link twice")
    secrets.extend(x["token"] for x in resets)
    secrets.extend(x["token"] for x in db_rows(data, "activation_token"))

    # A workspace with alice as its only full administrator.
    alice = jwt.decode(token, options={"verify_signature": False})["sub"]
    now = int(time.time())
    put_doc(data, "workspace", "w1", {"timestamp_created": now, "timestamp_updated": now, "name": "<b>",
                                      "models": [], "agents": [], "tools": [], "extensions": [], "servers": [],
                                      "members": [alice]})
    put_doc(data, "role", "r1", {"workspace_id": "workspace:w1", "timestamp_created": now, "timestamp_updated": now,
                                 "name": "Admin", "permissions": ALL_KEYS, "members": [alice]})
    bob_token = register_and_login(c, "bob", "bob@example.com", "bob password 123")
    secrets.append(bob_token)
    bob = jwt.decode(bob_token, options={"verify_signature": False})["sub"]

    code, r = c.call("InviteUser", pb.InviteUserObj(username="bob", email="", workspace_id="w1"),
                     pb.StandardReply, token)
    check((code, r) == (3, "You can't select both"), "both username and e-mail: %r" % ((code, r),))
    code, r = c.call("InviteUser", pb.InviteUserObj(email="bob@example.com", workspace_id="w1"), pb.StandardReply,
                     bob_token)
    check((code, r) == (7, "Missing permission: invite_users"), "invite without the right: %r" % ((code, r),))
    code, r = c.call("InviteUser", pb.InviteUserObj(email=" BOB@example.com ", workspace_id="w1"), pb.StandardReply,
                     token)
    check(code == 0 and r.result == "invite_sent", "invite by e-mail: %r" % ((code, r),))
    sent = mails("Invited to <b> Olv Tramel")
    html = sent[0]["html"] if sent else ""
    check(len(sent) == 1 and sent[0]["to"] == "bob@example.com", "one invitation mail to the normalised address")
    check("<title>You're invited to &lt;b&gt;</title>" in html
          and "the secured workspace <strong>&lt;b&gt;</strong>" in html
          and "invited to <b>" not in html and "join <b>" not in html and "<strong><b>" not in html,
          "the workspace name shows as text in the invitation mail: %s" % html[:300])
    invites = db_rows(data, "pending_invite")
    check(len(invites) == 1 and invites[0].get("user") == bob and "email" not in invites[0],
          "the invitation names bob: %r" % invites)
    code, r = c.call("InviteUser", pb.InviteUserObj(email="bob@example.com", workspace_id="w1"), pb.StandardReply,
                     token)
    # At once: 86400 s (or one second less) to wait, rounded down to hours.
    check(code == 6 and re.fullmatch(r"A pending invite for this email and workspace was recently sent\. Please wait "
                                     r"(24|23) hours before requesting another invitation\.", r) is not None,
          "repeat within the window: %r" % ((code, r),))
    invite_key = invites[0]["_key"] if invites else ""
    code, r = c.call("AcceptInvite", pb.AcceptInviteObj(invite_id=invite_key), pb.StandardReply, token)
    check((code, r) == (5, "invite_not_found"), "accept by someone else: %r" % ((code, r),))
    code, r = c.call("AcceptInvite", pb.AcceptInviteObj(invite_id=invite_key), pb.StandardReply, bob_token)
    check(code == 0 and r.result == "invite_accepted", "accept: %r" % ((code, r),))
    code, r = c.call("AcceptInvite", pb.AcceptInviteObj(invite_id=invite_key), pb.StandardReply, bob_token)
    check((code, r) == (5, "invite_not_found"), "second accept: %r" % ((code, r),))
    # Invited again by username while a member, and accepted: still one entry.
    code, r = c.call("InviteUser", pb.InviteUserObj(username="bob", workspace_id="w1"), pb.StandardReply, token)
    check(code == 0 and r.result == "ok", "invite a member by username: %r" % ((code, r),))
    again = db_rows(data, "pending_invite")
    if again:
        c.call("AcceptInvite", pb.AcceptInviteObj(invite_id=again[0]["_key"]), pb.StandardReply, bob_token)
    members = get_doc(data, "workspace", "w1")["members"]
    check(members == [alice, bob], "membership holds one entry each: %r" % members)

    # The only full administrator cannot go; bob can.
    before = get_doc(data, "workspace", "w1")
    code, r = c.call("DeleteUser", pb.DeleteUserObj(), pb.StandardReply, token)
    check((code, r) == (7, "A workspace must keep at least one member with every administrative permission."),
          "only full administrator: %r" % ((code, r),))
    check(get_doc(data, "workspace", "w1") == before and get_doc(data, "user", alice.split(":", 1)[1]) is not None,
          "nothing changed")
    code, r = c.call("DeleteUser", pb.DeleteUserObj(), pb.StandardReply, bob_token)
    check(code == 0 and (r.result, r.status) == ("ok", "success"), "delete bob: %r" % ((code, r),))
    check(get_doc(data, "workspace", "w1")["members"] == [alice], "bob left the workspace")
    code, r = c.call("GetUserInfo", pb.GetUserInfoObj(), pb.GetUserInfoReply, bob_token)
    check((code, r) == (16, "User not found"), "deleted user's token: %r" % ((code, r),))

    code, r = c.call("GetUserInfo", pb.GetUserInfoObj(), pb.GetUserInfoReply, token)
    check(code == 0 and r.user_info.id == alice and r.user_info.username == "alice" and r.user_info.is_activated,
          "user info: %r" % ((code, r),))
    code, r = c.call("SearchUserByUsername", pb.SearchUserByUsernameObj(username="alice"), pb.UsersList, token)
    check(code == 0 and len(r.users) == 0, "search answers nothing: %r" % ((code, r),))
    code, r = c.call("SendExtensionEmail", pb.SendExtensionEmailObj(to=" x@y.z ", cc=["  ", "", " X@y "],
                                                                    subject=" Hi ", html="<p>x</p>",
                                                                    cc_authenticated_user=True),
                     pb.StandardReply, token)
    check(code == 0 and r.result == "extension_email_sent", "extension e-mail: %r" % ((code, r),))


def run_edge_checks(c, data, key, alice_token, secrets):
    # Re-sending the activation mail: only for an account that is not
    # activated, at most once per 300 s, with the token stored at registration.
    carol_token = register_and_login(c, "carol", "carol@example.com", "carol password 1")
    secrets.extend([carol_token, "carol password 1"])
    carol = jwt.decode(carol_token, key, algorithms=["HS256"])["sub"]
    doc = get_doc(data, "user", carol.split(":", 1)[1])
    doc["is_activated"] = False
    put_doc(data, "user", carol.split(":", 1)[1], doc)
    stored = [t for t in db_rows(data, "activation_token") if t["user_id"] == carol]
    check(len(stored) == 1, "carol's activation token")
    if len(stored) != 1:
        return
    token_key = stored[0].pop("_key")
    now = int(time.time())
    put_doc(data, "activation_token", token_key, dict(stored[0], last_sent=now - 100))
    code, r = c.call("ResendActivationEmail", pb.ResendActivationEmailObj(), pb.StandardReply, carol_token)
    check(code == 3 and re.fullmatch(r"activation_email_rate_limited:(19[0-9]|200):300", r) is not None,
          "re-sent after 100 s: %r" % ((code, r),))
    put_doc(data, "activation_token", token_key, dict(stored[0], last_sent=now - 300))
    code, r = c.call("ResendActivationEmail", pb.ResendActivationEmailObj(), pb.StandardReply, carol_token)
    check(code == 0 and (r.result, r.status) == ("activation_email_resent", "ok"), "re-sent after 300 s: %r" % (r,))
    check(get_doc(data, "activation_token", token_key)["last_sent"] >= now, "last_sent moves on")
    sent = [m for m in mails("Activate Your Olv Tramel Account") if m["to"] == "carol@example.com"]
    check(len(sent) == 2 and sent[0]["html"] == sent[1]["html"], "the second activation mail is the first again")

    # The extension mail checks its texts first and the caller's account only
    # when one of the caller's addresses is asked for.
    for request, expected in ((pb.SendExtensionEmailObj(to="  ", subject="s", html="h"), (3, "recipient_required")),
                              (pb.SendExtensionEmailObj(to="a@b", subject=" ", html=""), (3, "subject_required")),
                              (pb.SendExtensionEmailObj(to="a@b", subject="s", html="\n"), (3, "html_required")),
                              (pb.SendExtensionEmailObj(to="a@b", subject="s", html="h",
                                                        reply_to_authenticated_user=True),
                               (7, "authenticated_user_not_activated"))):
        code, r = c.call("SendExtensionEmail", request, pb.StandardReply, carol_token)
        check((code, r) == expected, "extension mail %r: %r" % (expected, (code, r)))
    code, r = c.call("SendExtensionEmail", pb.SendExtensionEmailObj(to="a@b", subject="plain", html="h"),
                     pb.StandardReply, carol_token)
    check(code == 0, "an account that is not activated sends without its address: %r" % ((code, r),))

    # Invitations by username: stored once, withdrawn only with the right,
    # rejected only by the invitee.
    for _ in range(2):
        code, r = c.call("InviteUser", pb.InviteUserObj(username="carol", workspace_id="w1"), pb.StandardReply,
                         alice_token)
        check(code == 0 and (r.result, r.status) == ("ok", "ok"), "invite carol by username: %r" % ((code, r),))
    code, r = c.call("InviteUser", pb.InviteUserObj(workspace_id="w1"), pb.StandardReply, alice_token)
    check((code, r) == (3, "You need to choice either username or email"), "neither: %r" % ((code, r),))
    invites = [i for i in db_rows(data, "pending_invite") if i.get("user") == carol]
    check(len(invites) == 1 and invites[0]["send_email_timeout"] == 0 and "email" not in invites[0],
          "one silent invitation for carol: %r" % invites)
    if invites:
        invite_key = invites[0]["_key"]
        code, r = c.call("DeleteInvite", pb.DeleteInviteObj(invite_id=invite_key), pb.StandardReply, carol_token)
        check((code, r) == (7, "Missing permission: invite_users"), "withdraw without the right: %r" % ((code, r),))
        code, r = c.call("RejectInvite", pb.RejectInviteObj(invite_id=invite_key), pb.StandardReply, alice_token)
        check((code, r) == (5, "invite_not_found"), "reject by someone else: %r" % ((code, r),))
        code, r = c.call("RejectInvite", pb.RejectInviteObj(invite_id=invite_key), pb.StandardReply, carol_token)
        check(code == 0 and r.result == "invite_rejected", "reject: %r" % ((code, r),))
        check(db_rows(data, "pending_invite") == [], "the rejected invitation is gone")
        code, r = c.call("DeleteInvite", pb.DeleteInviteObj(invite_id=invite_key), pb.StandardReply, alice_token)
        check((code, r) == (5, "invite_not_found"), "withdraw a rejected invitation: %r" % ((code, r),))

    # Accounts never activated go 604800 s after their creation, at the next
    # Login or RegisterUser; younger ones stay.
    now = int(time.time())
    for name, age in (("stale", 604900), ("young", 604700)):
        put_doc(data, "user", name, {"timestamp_created": now - age, "timestamp_updated": now - age,
                                     "username": name, "full_name": name, "hashed_password": "x",
                                     "email": name + "@example.com", "is_activated": False,
                                     "last_feedback_entry_timestamp": 0})
        put_doc(data, "activation_token", name, {"user_id": "user:" + name, "token": "T" * 32, "last_sent": now - age})
    code, r = c.call("Login", pb.LoginObj(username="nobody", password="x"), pb.LoginReply)
    check((code, r) == (5, "Username not found"), "unknown username: %r" % ((code, r),))
    check(get_doc(data, "user", "stale") is None and get_doc(data, "activation_token", "stale") is None,
          "the stale account and its token are gone")
    check(get_doc(data, "user", "young") is not None, "the younger account stays")


if __name__ == "__main__":
    main()
