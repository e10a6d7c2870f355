// The account side's building blocks: password hashes and account codes,
// login tokens, the mailer's log event, mail links and templates, the
// installed configuration, the permission rules, the extension mail's cc
// list, password resets, and user deletion with the clean-up of member-less
// workspaces.

#include <argon2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "olv_dashboard/olv_dashboard_server_lib/src/check_auth/check_auth.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/activation_token.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/password_reset.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/pending_invite.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/jwt.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/mail_link.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/mailer.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/normalize_email.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/password.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"

namespace olv::dashboard_server {
namespace {

using database::RecordId;
using utils::StatusCode;

// The installed configuration of this test process (each test runs in a
// process of its own; the cell takes one value).
const objects::ServerConfig& installed_config() {
  // The first call fills the cell and later calls reuse it. The templates are initialised before
  // the configuration is moved into the cell, because afterwards it is handed out only as const.
  if (!objects::SERVER_CONFIG.get()) {
    auto config = objects::ServerConfig::default_config();
    config.base_url = "https://front.example/app/";
    EXPECT_TRUE(config.init_templates());
    EXPECT_TRUE(objects::load_global(std::move(config)));
  }
  return **objects::server_config();
}

// Each password is hashed twice: the two strings must differ because each has its own salt, yet
// both must verify. The empty password is an ordinary input here.
TEST(Passwords, HashesAreSaltedArgon2idAndVerify) {
  for (const std::string password : {"correct horse", ""}) {
    auto a = utils::hash_password(password);
    auto b = utils::hash_password(password);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // Unpadded base64 spends 4 characters on 3 bytes, so the 16-byte salt takes 22 characters and
    // the 32-byte hash 43; the counts in the pattern pin both lengths.
    EXPECT_TRUE(std::regex_search(
        *a, std::regex(R"(^\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}$)")))
        << *a;
    for (const auto& stored : {*a, *b}) {
      EXPECT_EQ(utils::verify_password(password, stored), true);
      EXPECT_EQ(utils::verify_password(password + "x", stored), false);
    }
  }
  // Parameters come from the stored string: a cheaper hash of "pw" (made by
  // another Argon2 implementation) still verifies.
  const std::string other =
      "$argon2id$v=19$m=64,t=1,p=1$c29tZXNhbHRzb21lc2FsdA$wVPmr8YCG4Fj38wYmUodwjrjD2So6mDJ74QQA19H2Fk";
  // This string records m=64 and t=1; hashing again with the m=19456 and t=2 of new hashes would
  // give other bytes and fail.
  EXPECT_EQ(utils::verify_password("pw", other), true);
  EXPECT_EQ(utils::verify_password("pW", other), false);
  // An unreadable stored string is an Internal error and not a plain false, so a damaged record
  // can be told from a wrong password. The last string has good parameters, but its salt uses
  // characters outside the base64 alphabet.
  for (const std::string bad : {"plain text", "", "$argon2id$v=19$m=19456,t=2,p=1$!!!$abc"}) {
    auto r = utils::verify_password("pw", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, StatusCode::Internal);
    EXPECT_TRUE(r.error().message.starts_with("stored_password_hash_invalid: ")) << r.error().message;
  }
}

// Hashes are checked in memory of their own, so the stored string is read
// here rather than by the Argon2 library: it must read every string as the
// library does, with the library's words for what it refuses.
TEST(Passwords, StoredStringsAreReadAsTheArgon2LibraryReadsThem) {
  const std::string salt = "c29tZXNhbHRzb21lc2FsdA", hash = "wVPmr8YCG4Fj38wYmUodwjrjD2So6mDJ74QQA19H2Fk";
  const std::string cases[] = {
      "$argon2id$v=19$m=64,t=1,p=1$" + salt + "$" + hash,
      "$argon2id$m=64,t=1,p=1$" + salt + "$" + hash,          // version 0x10 when absent
      "$argon2id$v=16$m=64,t=1,p=1$" + salt + "$" + hash,
      "$argon2id$v=17$m=64,t=1,p=1$" + salt + "$" + hash,
      "$argon2id$v=019$m=64,t=1,p=1$" + salt + "$" + hash,    // a leading zero
      "$argon2id$v=19$m=064,t=1,p=1$" + salt + "$" + hash,
      "$argon2id$v=19$t=1,m=64,p=1$" + salt + "$" + hash,     // another order
      "$argon2id$v=19$m=64,t=1,p=1,x=2$" + salt + "$" + hash, // one more parameter
      "$argon2id$v=19$m=99999999999,t=1,p=1$" + salt + "$" + hash,
      "$argon2id$v=19$m=1,t=1,p=1$" + salt + "$" + hash,
      "$argon2id$v=19$m=64,t=0,p=1$" + salt + "$" + hash,
      "$argon2id$v=19$m=64,t=1,p=0$" + salt + "$" + hash,
      "$argon2id$v=19$m=64,t=1,p=1$c2FsdA$" + hash,           // a 4-byte salt
      "$argon2id$v=19$m=64,t=1,p=1$c29tZXNhbHRzb21lc2FsdB$" + hash,  // unused bits set
      "$argon2id$v=19$m=64,t=1,p=1$" + salt + "$YWJj",        // a 3-byte hash
      "$argon2id$v=19$m=64,t=1,p=1$" + salt,                  // no hash
      "$argon2id$v=19$m=64,t=1,p=1",
      "$argon2i$v=19$m=64,t=1,p=1$" + salt + "$" + hash,
      "$argon2d$v=19$m=64,t=1,p=1$" + salt + "$" + hash,
  };
  for (const std::string& stored : cases) {
    // parse_phc must accept even the strings whose parameters, salt or hash length the library
    // refuses; their refusal is left to verify_phc, whose error text is compared below.
    ASSERT_TRUE(utils::parse_phc(stored)) << stored;
    // argon2_verify takes the variant as an argument, so it is read from the prefix. The closing
    // dollar is part of each prefix, which keeps "$argon2i$" from matching an argon2id string.
    const argon2_type type = stored.starts_with("$argon2id$") ? Argon2_id
                             : stored.starts_with("$argon2i$") ? Argon2_i
                                                               : Argon2_d;
    for (const std::string password : {"pw", "pW"}) {
      const int rc = argon2_verify(stored.c_str(), password.data(), password.size(), type);
      const auto ours = utils::verify_phc(password, stored);
      // The library decides what is expected; the table itself records no outcomes. A string that
      // both sides refuse passes only if the error texts match as well.
      EXPECT_EQ(ours.has_value(), rc == ARGON2_OK) << stored;
      if (!ours) EXPECT_EQ(ours.error(), argon2_error_message(rc)) << stored;
    }
  }
}

TEST(Passwords, AccountCodesAre32LettersAndDigits) {
  const auto a = utils::generate_account_code();
  const auto b = utils::generate_account_code();
  EXPECT_NE(a, b);
  for (const auto& code : {a, b}) EXPECT_TRUE(std::regex_match(code, std::regex("[A-Za-z0-9]{32}"))) << code;
}

TEST(LoginTokens, TimesAreCheckedWithA900SecondLeeway) {
  const crypto::Bytes key(32, 0x42);
  const std::uint64_t now = 2'000'000'000;
  struct Case {
    const char* what;
    // Filled in the order issued at, valid from, expiry, subject; each of the four may be absent.
    utils::TokenClaims claims;
    const char* refusal;  // null: accepted
  };
  // The verifier gets `now` as an argument, so the clock plays no part. At now = 2000000000 an
  // expiry of 1999999101 is still accepted and 1999999099 is not; a token valid from 2000000900 is
  // accepted and one from 2000000901 is not.
  const Case cases[] = {
      {"expired 899 s ago", {now - 5000, now - 5000, now - 899, "user:a"}, nullptr},
      {"expired 901 s ago", {now - 5000, now - 5000, now - 901, "user:a"}, "ExpiredSignature"},
      {"valid in 900 s", {now, now + 900, now + 9000, "user:a"}, nullptr},
      {"valid in 901 s", {now, now + 901, now + 9000, "user:a"}, "ImmatureSignature"},
      {"issued 901 s ahead", {now + 901, now, now + 9000, "user:a"}, "InvalidIssuedAt"},
      {"no times at all", {std::nullopt, std::nullopt, std::nullopt, "user:a"}, nullptr},
  };
  for (const auto& c : cases) {
    auto token = utils::sign_hs256(c.claims, key);
    ASSERT_TRUE(token);
    auto verified = utils::verify_hs256(*token, key, now);
    if (c.refusal) {
      ASSERT_FALSE(verified) << c.what;
      EXPECT_EQ(verified.error(), c.refusal) << c.what;
    } else {
      ASSERT_TRUE(verified) << c.what << ": " << verified.error();
      EXPECT_EQ(verified->sub, "user:a");
    }
  }
}

TEST(LoginTokens, ForeignShortKeyedAndOversizedTokensAreRefused) {
  const crypto::Bytes key(32, 1), other(32, 2), short_key(11, 1);
  const std::uint64_t now = 2'000'000'000;
  // These claims are valid at `now`, so the refusals below come from the key or the form of the
  // token and not from its times.
  const utils::TokenClaims claims{now, now, now + 60, "user:a"};
  auto token = utils::sign_hs256(claims, key);
  ASSERT_TRUE(token);
  EXPECT_EQ(utils::verify_hs256(*token, other, now).error(), "InvalidSignature");
  EXPECT_FALSE(utils::verify_hs256(*token, short_key, now));
  // Signing fails with the 11-byte key too, so its refusal is about the length and not merely
  // about a signature that does not match.
  EXPECT_FALSE(utils::sign_hs256(claims, short_key));
  EXPECT_FALSE(utils::verify_hs256(std::string(8193, 'A') + ".e30.x", key, now));
  // The token is taken byte for byte: a padding sign at the end or a blank in front is not
  // stripped, although the rest is a valid token.
  EXPECT_FALSE(utils::verify_hs256(*token + "=", key, now));
  EXPECT_FALSE(utils::verify_hs256(" " + *token, key, now));
}

TEST(Mailer, LogEventListsCopiesAndReplyTo) {
  // Copies and reply-to are written with quotes and escapes, recipient and subject bare; an empty
  // list of copies gives [] and an absent reply-to gives None.
  EXPECT_EQ(utils::mail_log_line("a@b", {}, std::nullopt, "Hi"),
            "Would send email to a@b cc [] reply_to None subject: Hi\nIf not in local dashboard mode!");
  EXPECT_EQ(utils::mail_log_line("a@b", {"x@y", "q\"z"}, std::string("r@s"), "S"),
            "Would send email to a@b cc [\"x@y\", \"q\\\"z\"] reply_to Some(\"r@s\") subject: S\n"
            "If not in local dashboard mode!");
}

TEST(MailLinks, ResolveAgainstTheBaseUrl) {
  struct Case {
    const char *base, *path, *suffix, *expected;
  };
  // The path is resolved as a relative reference, so it replaces whatever follows the last slash
  // of the base path. "/app/" gives "/app/activate", but "/app", whose last segment is "app",
  // gives "/activate". A base URL therefore needs its closing slash to keep its folder.
  const Case cases[] = {
      {"https://x.example/app/", "activate", "?token=T", "https://x.example/app/activate?token=T"},
      {"https://x.example/app", "activate", "?token=T", "https://x.example/activate?token=T"},
      {"https://x.example/app/", "reset_password", "#reset_code=T",
       "https://x.example/app/reset_password#reset_code=T"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::mail_link(c.base, c.path, c.suffix), c.expected) << c.base;
  EXPECT_FALSE(utils::mail_link("not a url", "activate", "?token=T"));
}

TEST(ServerConfig, DefaultsInstallOnceAndTemplatesEscapeValues) {
  const auto& config = installed_config();
  EXPECT_EQ(config.name, "Private dashboard");
  EXPECT_EQ(config.token_lifetime_secs, 604800u);
  EXPECT_EQ(config.jwt_key.size(), 32u);
  EXPECT_NE(objects::ServerConfig::default_config().jwt_key, objects::ServerConfig::default_config().jwt_key);

  auto second = objects::ServerConfig::default_config();
  second.name = "second";
  // load_global keeps the first value: the second call fails with a fixed text, and the name read
  // afterwards is still the first one.
  EXPECT_EQ(objects::load_global(std::move(second)).error(), "set global error");
  EXPECT_EQ((*objects::server_config())->name, "Private dashboard");

  // The first argument ends up in HTML, so its angle brackets, quotes and ampersand must come out
  // as entities. The later search for the bare bold tag covers the whole body, so no other place
  // may print the value raw, and the template itself may not use that tag.
  auto invite = routes::render_invite_email("<b>\"Team\" & co", "bob@example.com");
  ASSERT_TRUE(invite) << invite.error();
  EXPECT_NE(invite->find("<title>You're invited to &lt;b&gt;&#34;Team&#34; &amp; co</title>"), std::string::npos)
      << invite->substr(0, 400);
  EXPECT_EQ(invite->find("<b>"), std::string::npos);
  EXPECT_NE(invite->find("Invites are valid for 7 days after receiving this email."), std::string::npos);

  // The reset mail: its link as the button's target and as text.
  std::vector<utils::OutgoingMail> sent;
  ASSERT_TRUE(utils::set_mail_observer([&](const utils::OutgoingMail& m) { sent.push_back(m); }));
  ASSERT_TRUE(routes::send_reset_email("a@b", "TOKEN"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subject, "Password Reset Request");
  const std::string link = "https://front.example/app/reset_password#reset_code=TOKEN";
  EXPECT_NE(sent[0].html.find("href=\"" + link + "\""), std::string::npos);
  EXPECT_NE(sent[0].html.find("<p>" + link + "</p>"), std::string::npos);
}

// Registration stops at the first template that does not parse: the invite template is already in,
// while the activation template, which has no error of its own, is never reached.
TEST(ServerConfig, ATemplateThatDoesNotParseStopsTheRegistration) {
  auto config = objects::ServerConfig::default_config();
  config.forgot_password_template = "{% if %}";
  EXPECT_FALSE(config.init_templates());
  EXPECT_TRUE(config.template_env.get_template("invite_email"));
  EXPECT_FALSE(config.template_env.get_template("activation_email"));
}

// Builds a role in workspace "w" without storing it; tests that do store one set workspace_id to
// their own workspace first.
objects::Role role(std::vector<std::string> permissions, std::vector<RecordId> members) {
  objects::Role r;
  r.workspace_id = {"workspace", "w"};
  r.permissions = std::move(permissions);
  r.members = std::move(members);
  return r;
}

TEST(Permissions, EffectiveKeysAndFullAdministrators) {
  namespace p = routes::permissions;
  const RecordId a{"user", "a"}, b{"user", "b"};
  const auto& all = p::all_permissions_vec();
  // The count is pinned because the cases below rest on it: `thirteen` is the full list without
  // its last key.
  ASSERT_EQ(all.size(), 14u);
  std::vector<std::string> thirteen(all.begin(), all.end() - 1);

  // Keys come back sorted and without duplicates: the two roles of user a name "invite_users"
  // twice and one lists a twice, yet three keys result. "manage_roles" belongs to b alone and is
  // left out.
  EXPECT_EQ(
      p::effective_permissions_from_roles({role({"manage_workspace", "invite_users"}, {a, a}),
                                           role({"invite_users", "delete_feedback"}, {a}), role({"manage_roles"}, {b})},
                                          a),
      (std::vector<std::string>{"delete_feedback", "invite_users", "manage_workspace"}));
  EXPECT_TRUE(p::effective_permissions_from_roles({}, a).empty());

  struct Case {
    const char* what;
    std::vector<objects::Role> roles;
    std::size_t admins;
  };
  std::vector<std::string> upper = all;
  upper[0] = "Manage_workspace";
  // A full administrator is judged over the union of a member's roles: thirteen keys plus
  // "view_feedback", which is already among them, stay at 13 and give none, while thirteen plus
  // the last key make 14 and give one. Keys compare by exact letters, a role without members
  // counts for nobody, and a member counts once however often the roles list it.
  const std::vector<Case> cases{
      {"no roles", {}, 0},
      {"all keys without members", {role(all, {})}, 0},
      {"13 keys over two roles", {role(thirteen, {a}), role({"view_feedback"}, {a})}, 0},
      {"14 keys over two roles", {role(thirteen, {a}), role({all.back()}, {a})}, 1},
      {"a key in other letter case", {role(upper, {a})}, 0},
      {"one admin listed twice", {role(all, {a, a}), role(all, {a})}, 1},
      {"two admins", {role(all, {a, b})}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p::count_full_admins_from_roles(c.roles), c.admins) << c.what;
    const auto kept = p::ensure_roles_keep_full_admin(c.roles);
    EXPECT_EQ(kept.has_value(), c.admins > 0) << c.what;
    if (!kept) {
      EXPECT_EQ(kept.error().code, StatusCode::PermissionDenied);
      EXPECT_EQ(kept.error().message,
                "A workspace must keep at least one member with every administrative permission.");
    }
  }

  EXPECT_FALSE(p::has_unknown_group_permission({}));
  EXPECT_FALSE(p::has_unknown_group_permission({"invite_users", "invite_users", "manage_resources"}));
  EXPECT_TRUE(p::has_unknown_group_permission({"invite_users", "link_resources"}));
}

TEST(ExtensionMail, CcListHoldsTheCallerOnce) {
  using V = std::vector<std::string>;
  EXPECT_EQ(routes::cc_with_authenticated_user({"x@y", " ME@Example.com "}, "me@example.com"),
            (V{"x@y", " ME@Example.com "}));
  EXPECT_EQ(routes::cc_with_authenticated_user({"x@y"}, "me@example.com"), (V{"x@y", "me@example.com"}));
  EXPECT_EQ(routes::cc_with_authenticated_user({}, "me@example.com"), (V{"me@example.com"}));
  // Unicode white space goes, letters beyond A-Z keep their case.
  EXPECT_EQ(utils::normalize_email("\u00a0\u3000 Ünï@EXAMPLE.com\t\n"), "Ünï@example.com");
}

// Who is in what, for the deletion below.
struct Fixture {
  // The same database that open_fixture() installs for the process, so what the tests read here is
  // what the routes have written.
  std::shared_ptr<const database::Database> db;
  RecordId alice, bob;

  // Stores the record and returns the id it got. A failed create fails the test but still yields
  // an empty id; EXPECT is used because ASSERT needs a function that returns void.
  template <class T>
  RecordId add(T record) {
    auto created = db->store().create(record);
    EXPECT_TRUE(created) << created.error().message;
    return created && created->id ? *created->id : RecordId{};
  }

  // Keeps a failed read apart from an absent record: the first fails the test, the second is a
  // plain nullopt. A caller that dereferences the result at once relies on the record being there.
  template <class T>
  std::optional<T> get(const RecordId& id) {
    auto found = db->store().get<T>(id);
    EXPECT_TRUE(found);
    return found ? *found : std::nullopt;
  }

  RecordId add_user(std::string name) {
    objects::User u;
    u.username = name;
    u.email = name + "@example.com";
    u.is_activated = true;
    return add(u);
  }

  // Returns the workspace without storing it, so a test can hand it to add() as a new record or to
  // update() to replace the one with the same key.
  objects::Workspace workspace(std::string key, std::vector<RecordId> members) {
    objects::Workspace w;
    w.id = RecordId{"workspace", std::move(key)};
    // Read back from the id, since `key` has been moved from by now.
    w.name = w.id->key;
    w.members = std::move(members);
    return w;
  }
};

// Installs the configuration and a local store in the folder from fresh_folder(), then creates
// alice and bob. Configuration and database are process-wide, so this is meant to run once in a
// test process.
Fixture open_fixture() {
  installed_config();
  const auto folder = testing::fresh_folder();
  EXPECT_TRUE(database::init_local_file_db(folder, testing::test_key()));
  Fixture f;
  f.db = *database::database();
  f.alice = f.add_user("alice");
  f.bob = f.add_user("bob");
  return f;
}

TEST(CheckAuth, TheBareTokenNamesAnExistingUser) {
  Fixture f = open_fixture();
  const auto& key = installed_config().jwt_key;
  const std::uint64_t now = utils::get_unix_time();
  // Signs with the installed key and with real clock times, since check_auth takes no time
  // argument. The ten minutes until expiry leave ample room for a slow run.
  auto sign = [&](std::optional<std::string> sub) {
    return *utils::sign_hs256({now, now, now + 600, std::move(sub)}, key);
  };
  const std::string alice = sign(f.alice.to_string());
  struct Case {
    const char* what;
    std::optional<std::string> value;
    StatusCode code;
    std::string message;  // a prefix
  };
  // The header must hold the token alone. A control or non-ASCII byte gives InvalidArgument, while
  // legal text that is no token, such as one with "Bearer " in front, is refused as
  // Unauthenticated. The subject must read table:key, and the table counts: "workspace:" with
  // alice's own key finds no user.
  const std::vector<Case> cases{
      {"no metadata", std::nullopt, StatusCode::Unauthenticated, "No valid auth token"},
      {"a control byte", alice + "\x01", StatusCode::InvalidArgument, "authentication invalid"},
      {"a byte beyond ASCII", alice + "\xc3\xa9", StatusCode::InvalidArgument, "authentication invalid"},
      {"a scheme word", "Bearer " + alice, StatusCode::Unauthenticated, "Token invalid: "},
      {"no subject", sign(std::nullopt), StatusCode::Unauthenticated, "Token missing subject"},
      {"a subject without colon", sign("alice"), StatusCode::Unauthenticated, "Token subject invalid"},
      {"a user that is gone", sign("user:gone"), StatusCode::Unauthenticated, "User not found"},
      {"another table", sign("workspace:" + f.alice.key), StatusCode::Unauthenticated, "User not found"},
  };
  for (const auto& c : cases) {
    olv_dashboard::transport::Metadata metadata;
    if (c.value) metadata.append("authorization", *c.value);
    auto user = check_auth(metadata);
    ASSERT_FALSE(user) << c.what;
    EXPECT_EQ(user.error().code, c.code) << c.what;
    EXPECT_TRUE(user.error().message.starts_with(c.message)) << c.what << ": " << user.error().message;
  }
  olv_dashboard::transport::Metadata metadata;
  metadata.append("authorization", alice);
  auto user = check_auth(metadata);
  ASSERT_TRUE(user) << user.error().message;
  EXPECT_EQ(user->id, f.alice);
  EXPECT_EQ(user->username, "alice");
}

TEST(DeleteUser, RemovesTheUserEverywhereAndCleansMemberlessWorkspaces) {
  Fixture f = open_fixture();
  const auto& all = routes::permissions::all_permissions_vec();
  // w1 keeps bob as full administrator; w2 lost its members earlier.
  f.add(f.workspace("w1", {f.alice, f.bob, f.alice}));
  f.add(f.workspace("w2", {}));
  // Bob must hold every permission here, otherwise deleting alice would be refused for leaving w1
  // without a full administrator.
  objects::Role admins = role(all, {f.alice, f.bob});
  admins.workspace_id = {"workspace", "w1"};
  const RecordId admins_id = f.add(admins);
  objects::Role orphan_role = role({"view_feedback"}, {});
  orphan_role.workspace_id = {"workspace", "w2"};
  const RecordId orphan_role_id = f.add(orphan_role);

  objects::Group g1;
  g1.workspace_id = {"workspace", "w1"};
  // Alice is listed twice, so a removal that stopped at her first entry would leave one behind.
  g1.members = {f.alice, f.bob, f.alice};
  g1.member_permissions = {{f.alice, {"invite_users"}}};
  const RecordId g1_id = f.add(g1);
  testing::put_raw(*f.db, "model", "linked", {{"name", "m"}});
  testing::put_raw(*f.db, "model", "unlinked", {{"name", "m"}});
  testing::put_raw(*f.db, "agent", "linked", {{"name", "a"}});
  objects::Group g2;
  g2.workspace_id = {"workspace", "w2"};
  // The model and the agent share the key "linked", so each link must be followed into its own
  // table; the model "unlinked" is in no group and must survive.
  g2.models = {{"model", "linked"}};
  g2.agents = {{"agent", "linked"}};
  const RecordId g2_id = f.add(g2);

  // An invite names its person by user id or by mail address. Both kinds must go for alice; the
  // second can be matched only through the address in her user record.
  objects::PendingInvite by_user, by_email, for_bob;
  by_user.workspace_id = by_email.workspace_id = for_bob.workspace_id = {"workspace", "w1"};
  by_user.user = f.alice;
  by_email.email = "alice@example.com";
  for_bob.user = f.bob;
  const RecordId by_user_id = f.add(by_user), by_email_id = f.add(by_email), for_bob_id = f.add(for_bob);
  objects::ActivationToken token;
  token.user_id = f.alice;
  token.token = utils::generate_account_code();
  const RecordId token_id = f.add(token);

  auto deleted = routes::delete_user(f.alice);
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(deleted->result, "ok");
  EXPECT_EQ(deleted->status, "success");

  EXPECT_FALSE(f.get<objects::User>(f.alice));
  EXPECT_EQ(f.get<objects::Workspace>({"workspace", "w1"})->members, std::vector<RecordId>{f.bob});
  EXPECT_EQ(f.get<objects::Role>(admins_id)->members, std::vector<RecordId>{f.bob});
  const auto g1_after = f.get<objects::Group>(g1_id);
  ASSERT_TRUE(g1_after);
  EXPECT_EQ(g1_after->members, std::vector<RecordId>{f.bob});
  EXPECT_TRUE(g1_after->member_permissions.empty());
  EXPECT_FALSE(f.get<objects::PendingInvite>(by_user_id));
  EXPECT_FALSE(f.get<objects::PendingInvite>(by_email_id));
  EXPECT_TRUE(f.get<objects::PendingInvite>(for_bob_id));
  EXPECT_FALSE(f.get<objects::ActivationToken>(token_id));

  // The member-less workspace stays; its groups, their models and agents and
  // its roles go; what no group links stays.
  EXPECT_TRUE(f.get<objects::Workspace>({"workspace", "w2"}));
  EXPECT_FALSE(f.get<objects::Group>(g2_id));
  EXPECT_FALSE(f.get<objects::Role>(orphan_role_id));
  EXPECT_FALSE(*f.db->session().table("model").get("linked"));
  EXPECT_FALSE(*f.db->session().table("agent").get("linked"));
  EXPECT_TRUE(*f.db->session().table("model").get("unlinked"));
}

TEST(DeleteUser, RefusedWhenAWorkspaceWouldHaveNoFullAdministrator) {
  Fixture f = open_fixture();
  const auto& all = routes::permissions::all_permissions_vec();
  // w1: alice is the only full administrator. w3: nobody is one, alice holds no role.
  for (const auto& [workspace, roles] : std::vector<std::pair<std::string, std::vector<objects::Role>>>{
           {"w1", {role(all, {f.alice}), role({"invite_users"}, {f.bob})}},
           {"w3", {role({"invite_users"}, {f.bob})}}}) {
    f.add(f.workspace(workspace, {f.alice, f.bob}));
    // `roles` is const here, so each role is copied before its workspace is set.
    for (auto r : roles) {
      r.workspace_id = {"workspace", workspace};
      f.add(r);
    }
    auto refused = routes::delete_user(f.alice);
    ASSERT_FALSE(refused) << workspace;
    EXPECT_EQ(refused.error().code, StatusCode::PermissionDenied);
    EXPECT_EQ(refused.error().message,
              "A workspace must keep at least one member with every administrative permission.");
    // A refusal must leave the data alone: the user still exists and the member list is unchanged,
    // order included.
    EXPECT_TRUE(f.get<objects::User>(f.alice));
    EXPECT_EQ(f.get<objects::Workspace>({"workspace", workspace})->members, (std::vector<RecordId>{f.alice, f.bob}));
    // Out of w1 for the next round, by hand.
    if (workspace == "w1") {
      auto w1 = f.workspace("w1", {f.bob});
      ASSERT_TRUE(f.db->store().update(w1));
    }
  }
}

TEST(DeleteUser, LeavesRolesAndGroupsOfWorkspacesItIsNoMemberOf) {
  Fixture f = open_fixture();
  const auto& all = routes::permissions::all_permissions_vec();
  // In w5 alice holds a role beside bob without being a member; a group of w6
  // lists her as an older store may. In w7 she is w7's only full administrator
  // through a role, without being a member.
  f.add(f.workspace("w5", {f.bob}));
  f.add(f.workspace("w6", {f.bob}));
  // Bob is in this role too, so w5 keeps a full administrator and does not stand in the way of the
  // deletion.
  objects::Role shared = role(all, {f.alice, f.bob});
  shared.workspace_id = {"workspace", "w5"};
  const RecordId shared_id = f.add(shared);
  // w6 has no roles and so no full administrator, yet the deletion at the end succeeds: a
  // workspace that merely lists alice in a group is not held to that rule.
  objects::Group group;
  group.workspace_id = {"workspace", "w6"};
  group.members = {f.bob, f.alice};
  group.member_permissions = {{f.alice, {"invite_users"}}, {f.bob, {"invite_users"}}};
  const RecordId group_id = f.add(group);
  f.add(f.workspace("w7", {f.bob}));
  objects::Role sole = role(all, {f.alice});
  sole.workspace_id = {"workspace", "w7"};
  const RecordId sole_id = f.add(sole);

  // w7 causes the refusal, and it must come before any change: the role of w5 and the group of w6
  // still list alice afterwards.
  auto refused = routes::delete_user(f.alice);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, StatusCode::PermissionDenied);
  EXPECT_TRUE(f.get<objects::User>(f.alice));
  EXPECT_EQ(f.get<objects::Role>(shared_id)->members, (std::vector<RecordId>{f.alice, f.bob}));
  EXPECT_EQ(f.get<objects::Group>(group_id)->members, (std::vector<RecordId>{f.bob, f.alice}));

  // With this role gone w7 has no tie to alice any more, neither by role nor by membership, so it
  // no longer blocks her deletion.
  ASSERT_TRUE(f.db->store().remove(sole_id));
  ASSERT_TRUE(routes::delete_user(f.alice));
  EXPECT_EQ(f.get<objects::Role>(shared_id)->members, std::vector<RecordId>{f.bob});
  const auto after = f.get<objects::Group>(group_id);
  EXPECT_EQ(after->members, std::vector<RecordId>{f.bob});
  EXPECT_EQ(after->member_permissions, (std::vector<objects::GroupMemberPermissions>{{f.bob, {"invite_users"}}}));
}

TEST(ForgotPassword, OneLiveResetAndOneMailAMinute) {
  Fixture f = open_fixture();
  std::vector<utils::OutgoingMail> sent;
  ASSERT_TRUE(utils::set_mail_observer([&](const utils::OutgoingMail& m) { sent.push_back(m); }));
  auto resets = [&] {
    auto all = f.db->store().select<objects::PasswordReset>();
    EXPECT_TRUE(all);
    return all ? *all : std::vector<objects::PasswordReset>{};
  };
  const olv_dashboard::ForgotPasswordObj alice{"alice@example.com"};
  // Three requests in a row all answer "reset_email_sent", though just one reset is stored and one
  // mail goes out.
  for (int i = 0; i < 3; ++i) {
    auto r = routes::forgot_password(alice);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->result, "reset_email_sent");
  }
  auto first = resets();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].user_id, f.alice);
  EXPECT_EQ(sent.size(), 1u);
  // Bob's requests are his own.
  ASSERT_TRUE(routes::forgot_password({"bob@example.com"}));
  EXPECT_EQ(resets().size(), 2u);
  EXPECT_EQ(sent.size(), 2u);

  // A minute later a request replaces the reset and mails its new code.
  first[0].expiration -= 61;
  // The age of a reset is judged by its stored expiration, so moving that back 61 seconds makes it
  // look more than a minute old without any waiting.
  ASSERT_TRUE(f.db->store().update(first[0]));
  ASSERT_TRUE(routes::forgot_password(alice));
  std::vector<objects::PasswordReset> now;
  for (auto& reset : resets()) {
    if (reset.user_id == f.alice) now.push_back(reset);
  }
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].token, first[0].token);
  ASSERT_EQ(sent.size(), 3u);
  // sent[0] went to alice and sent[1] to bob, so sent[2] is the mail of the replaced reset; it
  // must carry the token now stored and not the earlier one.
  EXPECT_NE(sent[2].html.find(now[0].token), std::string::npos);

  // Deleting the account takes its reset along.
  ASSERT_TRUE(routes::delete_user(f.alice));
  EXPECT_EQ(resets().size(), 1u);
}

}  // namespace
}  // namespace olv::dashboard_server
