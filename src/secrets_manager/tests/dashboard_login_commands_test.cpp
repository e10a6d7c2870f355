// The four login commands and jwt_check through the command table, on a real
// app database in a data folder of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "platform/crypto/hex.h"
#include "src/command_bindings/dispatcher.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/db/app_db.h"
#include "src/secrets_manager/bundle_key.h"
#include "src/secrets_manager/database.h"
#include "src/state/headless_host.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::secrets_manager {
namespace {

namespace fs = std::filesystem;
using command_bindings::Answer;

// One start of the program over a data folder: its app database, its table
// of core commands and its dispatcher.
struct Start {
  // Both slots exist before the dispatcher is built over `state`. If the store does not open, the
  // failure is recorded and `app_db` stays an empty slot.
  explicit Start(const fs::path& data_dir) {
    state.app_db = state::make_optional_slot<docstore::Session>();
    auto session = db::open_app_store(data_dir / "backend" / "store_db");
    EXPECT_TRUE(session) << (session ? "" : session.error());
    // The write lock is a temporary, so it is held just for this assignment and is free again
    // before a command can ask for the slot.
    if (session) *state.app_db->write() = std::move(*session);
    state.dashboard_client = state::make_optional_slot<dashboard_client::DashboardClientHolder>();
    auto table = std::make_shared<command_bindings::Table>();
    command_bindings::register_core_commands(*table);
    dispatcher.emplace(table, state, std::make_shared<state::HeadlessHost>(data_dir));
  }

  // Makes the callback interface synchronous: the callback fulfils a promise and the caller blocks
  // on its future. The promise is captured by reference, so this must not return before the
  // callback has run.
  Answer call(std::string command, json::Value payload = json::Value::object()) {
    std::promise<Answer> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(dispatcher->dispatch({std::move(command), std::move(payload), std::nullopt, "main"},
                                     [&](Answer a) { answer.set_value(std::move(a)); }));
    return future.get();
  }

  // Needs a store that opened, as the optional is dereferenced unchecked. The read lock ends with
  // the expression, so the table handle is used without it.
  docstore::Table secrets_table() const { return (*state.app_db->read())->table("secrets"); }
  // The whole bundle lives in one record under the key `main`; an empty optional means that no
  // such record exists.
  std::optional<json::Value> record() const { return *secrets_table().get("main"); }

  state::AppState state;
  std::optional<command_bindings::Dispatcher> dispatcher;
};

// Folds success and rejection into one string, so a single comparison covers both. Strings keep
// their JSON quotes: the password pw reads as "pw" with the quotes, and an empty success reads as
// null.
std::string text(const Answer& a) { return a ? json::dump(*a) : "rejected: " + json::dump(a.error()); }

// The sealed bundle is kept in the record as a JSON array of numbers, one for each byte.
std::vector<std::uint8_t> stored_bytes(const json::Value& record) {
  return record.at("encrypted_secrets").get<std::vector<std::uint8_t>>();
}

// Builds the object form of a login; the array form is written out where it is needed.
json::Value store_args(std::string url, std::string user, std::string password) {
  return {{"url", std::move(url)}, {"login", {{"username", std::move(user)}, {"password", std::move(password)}}}};
}

// Gives each test a temporary folder of its own with one running Start, so no record or key file
// carries over from another test.
class DashboardLogins : public ::testing::Test {
 protected:
  DashboardLogins() {
    auto d = test::TempDir::create(OLV_TEST_TMP, "dashboard-logins");
    EXPECT_TRUE(d);
    dir_.emplace(std::move(*d));
    start_.emplace(data_dir());
  }
  // A subfolder rather than the temporary folder itself, which leaves room for a second
  // installation beside it.
  fs::path data_dir() const { return dir_->path() / "data"; }

  // Declared before `start_` and therefore destroyed after it: the store is closed before its
  // folder goes. `start_` is optional so that a test can end it and open the same folder again.
  std::optional<test::TempDir> dir_;
  std::optional<Start> start_;
};

// Reading, and deleting what is not there, must leave the store untouched: the final check would
// fail if a command wrote an empty bundle on the way.
TEST_F(DashboardLogins, ANewInstallationHasNoLoginsAndCreatesNoRecord) {
  EXPECT_EQ(text(start_->call("get_secrets_with_blanked_passwords")), R"({"dashboardLogins":{}})");
  for (const char* command : {"get_password", "delete_dashboard_login"}) {
    EXPECT_EQ(text(start_->call(command, {{"url", "http://dash.example:8080/x"}})),
              R"(rejected: {"message":"No dashboard login found for URL: http://dash.example:8080/x","status":"error"})")
        << command;
  }
  EXPECT_FALSE(start_->record().has_value());
}

// The local dashboard's account needs no stored login: the exact alias
// answers the installation's own password (the unpadded base64url text of a
// user-only 32-byte file), the same at every call, and nothing is stored.
TEST_F(DashboardLogins, TheLocalAliasAnswersTheInstallationPassword) {
  // The answer is kept as JSON text, quotes included, and both the script's output and the length
  // below are compared in that form.
  const std::string first = text(start_->call("get_password", {{"url", "local-dashboard://default"}}));
  EXPECT_EQ(text(start_->call("get_password", {{"url", "local-dashboard://default"}})), first);
  const fs::path file = data_dir() / "local_dashboard_password.key";
  // Derives the expected answer from the file outside the program, and prints it inside double
  // quotes to match the JSON text.
  const std::string script =
      "import base64, sys\n"
      "print('\"%s\"' % base64.urlsafe_b64encode(open(sys.argv[1], 'rb').read()).rstrip(b'=').decode())\n";
  auto run = test::run_command({{"/usr/bin/python3", "-c", script, file.string()}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->output, first + "\n");
  // 32 bytes are 256 bits, which at 6 bits a character take 43 characters without padding; the
  // other 2 are the JSON quotes.
  EXPECT_EQ(first.size(), 2u + 43u);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(start_->record().has_value());
  // One added slash is enough to lose the alias: the address is then looked up among the stored
  // logins, and there are none.
  EXPECT_EQ(text(start_->call("get_password", {{"url", "local-dashboard://default/"}})),
            R"(rejected: {"message":"No dashboard login found for URL: local-dashboard://default/","status":"error"})");
}

// Fixes the stored format from outside: another ChaCha20-Poly1305 implementation must open the
// record with nothing but the key file, so a change of layout or cipher that still round-trips in
// the program is caught here.
TEST_F(DashboardLogins, TheRecordIsNonceCiphertextTagThatAnIndependentCipherOpens) {
  ASSERT_EQ(text(start_->call("store_dashboard_login", store_args("https://dash.example/", "ann", "s3cret"))), "null");
  auto record = start_->record();
  ASSERT_TRUE(record.has_value());
  const auto sealed = stored_bytes(*record);
  const std::string url = "https://dash.example/";
  // 12 bytes of nonce, the plaintext, 16 bytes of tag. The 4 are the login count and three length
  // bytes; with the 21-byte URL, "ann" and "s3cret" the plaintext is 34 bytes and the record 62.
  EXPECT_EQ(sealed.size(), 12 + (4 + url.size() + 3 + 6) + 16);

  // python3-cryptography opens it with the installation key.
  const fs::path key_file = data_dir() / kBundleKeyFile;
  // The nonce is cut off the front, and the tag stays at the end of the ciphertext, where this
  // library expects it. A wrong key or tag raises an exception, which shows as a non-zero exit
  // code.
  const std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
      "key = open(sys.argv[1], 'rb').read()\n"
      "sealed = bytes.fromhex(sys.argv[2])\n"
      "print(ChaCha20Poly1305(key).decrypt(sealed[:12], sealed[12:], None).hex())\n";
  auto run = test::run_command({{"/usr/bin/python3", "-c", script, key_file.string(), crypto::to_hex(sealed)}});
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->output;
  // Count 01, then the URL's length 21 as 15 in hex. Each length here is below 128 and so takes a
  // single byte.
  std::string expected = "01" + crypto::to_hex(crypto::Bytes{static_cast<std::uint8_t>(url.size())});
  expected += crypto::to_hex(crypto::as_bytes(url)) + "03" + crypto::to_hex(crypto::as_bytes("ann")) + "06" +
              crypto::to_hex(crypto::as_bytes("s3cret"));
  EXPECT_EQ(run->output, expected + "\n");
}

TEST_F(DashboardLogins, StoreReadBlankReplaceAndDelete) {
  // Address texts that serialise alike are one key, shown serialised; the
  // local alias stays as it is.
  ASSERT_TRUE(start_->call("store_dashboard_login", store_args("HTTP://Example.COM:80", "ann", "first")));
  // Scheme and host are lowercased, the default port 80 is dropped and the path becomes "/", so
  // this address equals the previous one and its login replaces the first.
  ASSERT_TRUE(start_->call("store_dashboard_login", store_args("http://example.com/", "ann", "second")));
  // Empty user name and password are accepted and stored like any other login.
  ASSERT_TRUE(start_->call("store_dashboard_login", store_args("local-dashboard://default", "", "")));
  const auto before = stored_bytes(*start_->record());
  // The array form of a login.
  ASSERT_TRUE(start_->call("store_dashboard_login",
                           {{"url", "https://b.example/"}, {"login", json::Value::array({"bob", "pw"})}}));
  // Shows that the record was written again; what it holds is checked through the commands below.
  EXPECT_NE(stored_bytes(*start_->record()), before);

  // The addresses come sorted, not in the order they were stored: ':' sorts before 's', so http:
  // precedes https:. User names stay readable while each password is blanked.
  EXPECT_EQ(text(start_->call("get_secrets_with_blanked_passwords")),
            R"({"dashboardLogins":{"http://example.com/":{"username":"ann","password":""},)"
            R"("https://b.example/":{"username":"bob","password":""},)"
            R"("local-dashboard://default":{"username":"","password":""}}})");
  // The lookup serialises its argument as well, so a spelling that was never stored finds the
  // login, and the later password is the one that was kept.
  EXPECT_EQ(text(start_->call("get_password", {{"url", "http://EXAMPLE.com"}})), R"("second")");
  // A stored login for the alias takes precedence over the installation's own password, even when
  // the stored password is empty.
  EXPECT_EQ(text(start_->call("get_password", {{"url", "local-dashboard://default"}})), R"("")");

  for (const char* url : {"http://example.com/", "https://b.example/", "local-dashboard://default"}) {
    EXPECT_EQ(text(start_->call("delete_dashboard_login", {{"url", url}})), "null") << url;
  }
  // The last delete leaves the record holding the sealed empty bundle.
  EXPECT_EQ(stored_bytes(*start_->record()).size(), 29u);
  EXPECT_EQ(text(start_->call("get_secrets_with_blanked_passwords")), R"({"dashboardLogins":{}})");
  // A second delete is an error, with the same message as for an address that was never stored.
  EXPECT_EQ(text(start_->call("delete_dashboard_login", {{"url", "https://b.example/"}})),
            R"(rejected: {"message":"No dashboard login found for URL: https://b.example/","status":"error"})");
}

// The records kept aside: key -> sealed bytes.
std::map<std::string, std::vector<std::uint8_t>> kept_aside(const docstore::Table& table) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  // Reads the whole table, because the keys of the records set aside are not known beforehand.
  const auto all = table.select();
  for (const auto& doc : *all) {
    const std::string id = doc.at("id").get<std::string>();
    // Documents carry their id as table:key, so the live record is `secrets:main`; whatever else
    // is in the table counts as set aside.
    if (id != "secrets:main") out[id] = stored_bytes(doc);
  }
  return out;
}

// A bundle that cannot be decrypted must neither block the commands nor be lost: it is moved out
// of `main`, and the program goes on as if no login were stored.
TEST_F(DashboardLogins, ARecordThatDoesNotOpenReadsEmptyAndIsKeptAside) {
  const auto table = start_->secrets_table();
  // Called on the spot, so the damaged copies derive from a genuine record that the store command
  // has just sealed.
  const auto damage_cases = [&]() {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases;
    EXPECT_TRUE(start_->call("store_dashboard_login", store_args("http://a.example/", "ann", "pw")));
    auto sealed = stored_bytes(*start_->record());
    // One position for each part of the 54-byte record: byte 0 lies in the nonce, 20 in the
    // ciphertext (bytes 12 to 37), the last one in the tag.
    for (std::size_t i : {std::size_t{0}, std::size_t{20}, sealed.size() - 1}) {
      auto flipped = sealed;
      flipped[i] ^= 0x40;
      cases.emplace_back("byte " + std::to_string(i) + " flipped", flipped);
    }
    cases.emplace_back("shorter than a nonce", std::vector<std::uint8_t>(11, 1));
    // 20 bytes hold the 12-byte nonce but leave 8 where the tag alone needs 16.
    cases.emplace_back("no room for a tag", std::vector<std::uint8_t>(20, 1));
    return cases;
  }();
  std::size_t moved = 0;
  for (const auto& [what, bytes] : damage_cases) {
    ASSERT_TRUE(table.upsert("main", json::Value{{"encrypted_secrets", bytes}})) << what;
    // A mere read is enough to trigger the move; it answers an empty list rather than an error.
    EXPECT_EQ(text(start_->call("get_secrets_with_blanked_passwords")), R"({"dashboardLogins":{}})") << what;
    EXPECT_FALSE(start_->record().has_value()) << what;
    // Each one lies under its own dated key, byte for byte.
    const auto aside = kept_aside(table);
    // The count grows by one with each case, so earlier copies must survive and moves in quick
    // succession must not share a key.
    ASSERT_EQ(aside.size(), ++moved) << what;
    bool found = false;
    for (const auto& [id, kept] : aside) {
      // `rfind` with position 0 can match only at the start, so this is a prefix check; the rest
      // of the key varies.
      EXPECT_EQ(id.rfind("secrets:main.unopened-", 0), 0u) << id;
      found = found || kept == bytes;
    }
    EXPECT_TRUE(found) << what;
  }
  // Sealed under another installation's key (or after the key file was lost):
  // the next store starts a new record and never replaces the old bundle.
  ASSERT_TRUE(start_->call("store_dashboard_login", store_args("http://a.example/", "ann", "pw")));
  auto record = start_->record();
  // A separate data folder means a separate key file, so the record copied into it below is intact
  // but cannot be opened there.
  Start elsewhere(dir_->path() / "other");
  ASSERT_TRUE(elsewhere.secrets_table().upsert("main", *record));
  // The caller sees the ordinary not-found message, not a decryption error.
  EXPECT_EQ(text(elsewhere.call("get_password", {{"url", "http://a.example/"}})),
            R"(rejected: {"message":"No dashboard login found for URL: http://a.example/","status":"error"})");
  EXPECT_FALSE(elsewhere.record().has_value());
  ASSERT_TRUE(elsewhere.call("store_dashboard_login", store_args("http://b.example/", "bob", "x")));
  EXPECT_EQ(text(elsewhere.call("get_password", {{"url", "http://b.example/"}})), R"("x")");
  const auto aside = kept_aside(elsewhere.secrets_table());
  // Just the foreign bundle was set aside; the store that followed wrote a fresh `main`.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside.begin()->second, stored_bytes(*record));
}

// Unlike a bundle that fails to decrypt, a record whose field cannot be read as bytes is an error
// for the caller and stays under `main`.
TEST_F(DashboardLogins, ARecordOfTheWrongShapeIsReportedAndKept) {
  const auto table = start_->secrets_table();
  // The field is absent, is not an array, or has an element outside 0 to 255; in the last case 1
  // passes and 300 is the one named.
  const std::pair<json::Value, std::string> cases[] = {
      {json::Value{{"other", 1}}, "missing field `encrypted_secrets`"},
      {json::Value{{"encrypted_secrets", "abc"}}, "invalid type: string \"abc\", expected a sequence"},
      {json::Value{{"encrypted_secrets", {1, 300}}}, "invalid value: integer `300`, expected u8"},
  };
  for (const auto& [content, why] : cases) {
    ASSERT_TRUE(table.upsert("main", content));
    const std::string expected =
        "Failed to retrieve secrets: Failed to deserialize field 'encrypted_secrets' on type "
        "'SecretsDatabaseObject': " + why;
    // The store command has to read the old bundle before it can add to it, so it fails with the
    // same message instead of overwriting the record.
    for (auto answer : {start_->call("get_secrets_with_blanked_passwords"),
                        start_->call("store_dashboard_login", store_args("http://a.example/", "a", "b"))}) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), (json::Ordered{{"message", expected}, {"status", "error"}}));
    }
    EXPECT_TRUE(start_->record().has_value());
  }
}

TEST_F(DashboardLogins, ArgumentsAreCheckedBeforeTheCommandRuns) {
  // The reason need only occur somewhere in the message. Where both fields have the wrong type the
  // error names 2, so the password is the first to be reported.
  const std::pair<json::Value, std::string> cases[] = {
      {store_args("dash.example", "a", "b"), "url"},
      {{{"url", "http://a/"}, {"login", {{"username", "ann"}}}}, "missing field `password`"},
      {{{"url", "http://a/"}, {"login", {{"username", 1}, {"password", 2}}}},
       "invalid type: integer `2`, expected a string"},
      {{{"url", "http://a/"}, {"login", json::Value::array({"a"})}},
       "invalid length 1, expected struct DashboardLogin with 2 elements"},
      {{{"url", "http://a/"}, {"login", json::Value::array({"a", "b", "c"})}},
       "invalid length 3, expected fewer elements in array"},
      {{{"url", "http://a/"}, {"login", "ann"}}, "invalid type: string \"ann\", expected struct DashboardLogin"},
  };
  for (const auto& [args, reason] : cases) {
    auto answer = start_->call("store_dashboard_login", args);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().get<std::string>().find(reason), std::string::npos) << answer.error().dump();
    // Argument errors are plain strings with this prefix, while errors from a running command are
    // objects with `message` and `status`.
    EXPECT_EQ(answer.error().get<std::string>().rfind("invalid args `", 0), 0u);
  }
  // None of the rejected calls got as far as writing a record.
  EXPECT_FALSE(start_->record().has_value());
}

TEST_F(DashboardLogins, TheKeyFileIsUserOnlyAndTheLoginsSurviveARestart) {
  ASSERT_TRUE(start_->call("store_dashboard_login", store_args("http://a.example/", "ann", "pw")));
  const fs::path key_file = data_dir() / kBundleKeyFile;
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  // The mask drops the file type bits from `st_mode` and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::file_size(key_file), 32u);

  // Ends the first start before the second opens the same folder. The password can then be read
  // only if the key came back from its file instead of being drawn anew.
  start_.reset();
  Start again(data_dir());
  EXPECT_EQ(text(again.call("get_password", {{"url", "http://a.example/"}})), R"("pw")");
}

// All logins share one record, so a store is a read, a change and a write. If two of them
// interleaved, the later write would drop the other's login.
TEST_F(DashboardLogins, ConcurrentStoresKeepEveryLogin) {
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 8; ++i) {
    // The explicit async policy puts each call on its own thread; a deferred one would run only
    // inside `get()`, one after another.
    calls.push_back(std::async(std::launch::async, [this, i] {
      return start_->call("store_dashboard_login",
                          store_args("http://host" + std::to_string(i) + ".example/", "u", std::to_string(i)));
    }));
  }
  for (auto& c : calls) ASSERT_TRUE(c.get());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(text(start_->call("get_password", {{"url", "http://host" + std::to_string(i) + ".example/"}})),
              "\"" + std::to_string(i) + "\"");
  }
}

TEST_F(DashboardLogins, StoreDbWaitsForTheDatabaseThenGivesUp) {
  // This slot is never filled, so both calls can end only by running out of their wait, which is
  // kept to a few milliseconds.
  auto empty = state::make_optional_slot<docstore::Session>();
  crypto::AeadKey key{};
  auto got = get_secrets_from_db(empty, key, db::StoreWait{2, std::chrono::milliseconds(5)});
  ASSERT_FALSE(got);
  EXPECT_EQ(json::dump(got.error()), R"({"message":"Local database was not ready in time","status":"error"})");
  auto stored = store_secrets_to_db(empty, Secrets{}, key, db::StoreWait{2, std::chrono::milliseconds(5)});
  ASSERT_FALSE(stored);
  // update_secrets_in_db writes only over an existing record.
  ASSERT_TRUE(update_secrets_in_db(start_->state.app_db, Secrets{}, key));
  // The update above reported success although there was no record to write over, and it created
  // none.
  EXPECT_FALSE(start_->record().has_value());
}

}  // namespace
}  // namespace olv::secrets_manager

namespace olv::secrets_manager {
namespace {

TEST_F(DashboardLogins, JwtCheckIsBoundInTheCommandTable) {
  // This token cannot be handed back as it is, so the command goes on to the address, which has no
  // host and is refused before any connection.
  auto wrong_address = start_->call(
      "jwt_check", {{"username", "ann"}, {"password", "pw"}, {"dashboardUrl", "file:///x"}, {"token", "x.y"}});
  EXPECT_EQ(text(wrong_address), R"(rejected: {"error":"client_connect","message":"host is required!"})");
  // A token good for days is answered as it is, without connecting.
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDB9.c2ln";  // exp: 2100-01-01
  // The address is the same unusable one, so success here proves that it was not consulted.
  auto good = start_->call(
      "jwt_check", {{"username", "ann"}, {"password", "pw"}, {"dashboardUrl", "file:///x"}, {"token", token}});
  EXPECT_EQ(text(good), "\"" + token + "\"");
}

}  // namespace
}  // namespace olv::secrets_manager
