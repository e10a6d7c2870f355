/*
 * Tests the updater from release document to verified package without any network. A FakeTransport
 * stands between the tests and the updater: check_for_update takes scripted answers from it, and
 * download_update streams package bytes out of its file map. Signer produces real keys and
 * signatures with libsodium, so verification runs on genuine cryptography. Results of a check have
 * two layers: the outer one tells whether the check worked, the inner one whether there is an
 * update.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <deque>

#include "platform/shell/tests/helpers.h"
#include "platform/shell/updater/feed.h"
#include "platform/shell/updater/updater_plugin.h"

using olv::shell::UpdateInfo;
using olv::shell::UpdaterConfig;

namespace {

using olv::shell::testing::base64;

// A signing key in the minisign file formats (prehashed signatures).
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // All signers share this id. A signature from another Signer therefore matches by id and has to
  // be refused on the key bytes.
  unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Signer() {
    // sodium_init gives 1 when the library is already initialised, which is normal once a second
    // Signer is made, so only negative values are failures.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // Builds the 42-byte key record, 2 bytes of algorithm, 8 of id and 32 of key, as base64 under a
  // comment line. The whole two-line text is then encoded again, since the updater settings hold
  // the key file as one base64 string.
  std::string pubkey_base64() const {
    std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) +
                      std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return base64("untrusted comment: test key\n" + base64(raw) + "\n");
  }
  std::string signature_base64(const std::string& data) const {
    unsigned char digest[64], sig[64], global[64];
    // Prehashed signatures cover the 64-byte BLAKE2b digest and not the data itself. The "ED"
    // marker below announces this form, while the public key keeps "Ed".
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    const std::string comment = "timestamp:1";
    // The second signature covers the 64 raw bytes of the first followed by the comment text, here
    // 64 + 11 = 75 bytes. The "trusted comment: " prefix and the line break are not part of it.
    std::string signed_comment(reinterpret_cast<const char*>(sig), 64);
    signed_comment += comment;
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), sk);
    std::string line = "ED" + std::string(reinterpret_cast<const char*>(id), 8) +
                       std::string(reinterpret_cast<const char*>(sig), 64);
    return base64("untrusted comment: sig\n" + base64(line) + "\ntrusted comment: " + comment + "\n" +
                  base64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n");
  }
};

class FakeTransport final : public olv::shell::UpdateTransport {
 public:
  // Answers are used up from the front, one for each get, so their order must follow the order of
  // the endpoints.
  std::deque<std::expected<Response, std::string>> answers;
  // Records the address and headers of each get; stream leaves no trace here.
  std::vector<std::pair<std::string, olv::shell::HttpHeaders>> asked;
  std::map<std::string, std::string> files;

  std::expected<Response, std::string> get(const std::string& url, const olv::shell::HttpHeaders& headers) override {
    asked.emplace_back(url, headers);
    // Running out of answers is reported as a transport failure, so an unplanned request does not
    // crash the test.
    if (answers.empty()) return std::unexpected("no answer scripted");
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::expected<void, std::string> stream(const std::string& url, const olv::shell::HttpHeaders&,
                                          const std::function<void(std::optional<std::uint64_t>)>& on_start,
                                          const std::function<void(std::string_view)>& on_chunk) override {
    auto it = files.find(url);
    if (it == files.end()) return std::unexpected("status 404");
    // The total size is announced once, before the first chunk.
    on_start(it->second.size());
    // Sends pieces of at most 1000 bytes; substr shortens the last one. A 2500-byte file arrives
    // as 1000, 1000 and 500.
    for (size_t at = 0; at < it->second.size(); at += 1000) on_chunk(std::string_view(it->second).substr(at, 1000));
    return {};
  }
};

// Leaves the public key unset, which is enough for checks; the download test fills it in.
UpdaterConfig config() {
  UpdaterConfig c;
  c.endpoints = {"https://updates.test/latest.json"};
  c.current_version = "0.7.31";
  return c;
}

FakeTransport::Response ok(const nlohmann::json& doc) { return {200, doc.dump()}; }

const nlohmann::json kPackage = {{"url", "https://updates.test/pkg"}, {"signature", "c2ln"}};

}  // namespace

// Having nothing to install is a successful check with an empty inner value. Version 0.7.4 is the
// telling case: compared as text it sorts after 0.7.31, but by number 4 is less than 31, so it
// must not be offered.
TEST(UpdateFeed, NoUpdateCases) {
  struct Case {
    const char* name;
    FakeTransport::Response response;
  };
  const std::vector<Case> cases = {
      {"204", {204, ""}},
      {"same version", ok({{"version", "0.7.31"}, {"url", "u"}, {"signature", "s"}})},
      {"older version", ok({{"version", "0.7.4"}, {"url", "u"}, {"signature", "s"}})},
  };
  for (const auto& c : cases) {
    FakeTransport t;
    t.answers.push_back(c.response);
    auto r = olv::shell::check_for_update(config(), t);
    // Confirms the outer layer first, because the next line dereferences the result.
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_FALSE(*r) << c.name;
    ASSERT_EQ(t.asked.size(), 1u);
    EXPECT_EQ(t.asked[0].second, (olv::shell::HttpHeaders{{"Accept", "application/json"}}));
  }
}

// A package may be described at the top level or under `platforms`. There the key with the bundle
// type, "linux-x86_64-deb", wins over "linux-x86_64", which serves when the former is absent.
TEST(UpdateFeed, ReadsTopLevelAndPlatformPackages) {
  const nlohmann::json top = {{"version", "0.8.0"}, {"notes", "Fixes"}, {"pub_date", "2025-01-02T03:04:05Z"},
                              {"url", "https://u/top"}, {"signature", "sig-top"}};
  const nlohmann::json with_bundle = {
      {"version", "0.7.32"},
      {"platforms", {{"linux-x86_64-deb", {{"url", "https://u/deb"}, {"signature", "s1"}}},
                     {"linux-x86_64", {{"url", "https://u/plain"}, {"signature", "s2"}}}}}};
  const nlohmann::json fallback_only = {
      {"version", "0.7.32"}, {"platforms", {{"linux-x86_64", {{"url", "https://u/plain"}, {"signature", "s2"}}}}}};
  struct Case {
    nlohmann::json doc;
    std::string url, signature;
  };
  for (const auto& c : {Case{top, "https://u/top", "sig-top"}, Case{with_bundle, "https://u/deb", "s1"},
                        Case{fallback_only, "https://u/plain", "s2"}}) {
    FakeTransport t;
    t.answers.push_back(ok(c.doc));
    auto r = olv::shell::check_for_update(config(), t);
    ASSERT_TRUE(r && *r) << c.doc.dump();
    EXPECT_EQ((*r)->url, c.url);
    EXPECT_EQ((*r)->signature, c.signature);
    EXPECT_EQ((*r)->version, c.doc["version"]);
    EXPECT_EQ((*r)->current_version, "0.7.31");
    // The whole document is kept, including fields the updater does not interpret.
    EXPECT_EQ((*r)->raw_json, c.doc);
  }
  auto info = olv::shell::parse_release(top, config());
  // The document's `notes` and `pub_date` come out as `body` and `date`, the date as unchanged
  // text.
  EXPECT_EQ(info->body, "Fixes");
  EXPECT_EQ(info->date, "2025-01-02T03:04:05Z");
}

TEST(UpdateFeed, FailureTexts) {
  struct Case {
    std::vector<FakeTransport::Response> responses;
    std::string error;
  };
  // A bad status, a body that is not JSON and a missing version all end in the same general text.
  // Once a version has been read, the message names the missing field or the platform keys that
  // were looked for.
  const std::vector<Case> cases = {
      {{{500, "oops"}}, "Could not fetch a valid release JSON from the remote"},
      {{{404, ""}}, "Could not fetch a valid release JSON from the remote"},
      {{{200, "not json"}}, "Could not fetch a valid release JSON from the remote"},
      {{ok({{"url", "u"}, {"signature", "s"}})}, "Could not fetch a valid release JSON from the remote"},
      {{ok({{"version", "0.8.0"}, {"signature", "s"}})}, "the `url` field was not set on the updater response"},
      {{ok({{"version", "0.8.0"}, {"url", "u"}})}, "the `signature` field was not set on the updater response"},
      {{ok({{"version", "0.8.0"}, {"platforms", {{"linux-x86_64", {{"signature", "s"}}}}}})},
       "the `url` field was not set on the updater response"},
      {{ok({{"version", "0.8.0"}, {"platforms", {{"darwin-aarch64", kPackage}}}})},
       "the platform `linux-x86_64-deb` was not found in the response `platforms` object None of the fallback "
       "platforms `linux-x86_64` were found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    FakeTransport t;
    for (const auto& r : c.responses) t.answers.push_back(r);
    auto r = olv::shell::check_for_update(config(), t);
    ASSERT_FALSE(r) << c.responses[0].body;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(UpdateFeed, TriesEndpointsInOrderAndFillsPlaceholders) {
  auto c = config();
  // The placeholders are filled per endpoint with the system, architecture, bundle type and
  // running version; the second address has none and is requested as written.
  c.endpoints = {"https://a.test/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}/latest.json",
                 "https://b.test/latest.json"};
  FakeTransport t;
  // A 503 from the first endpoint is not final, so the second is asked and its release is
  // returned.
  t.answers.push_back(FakeTransport::Response{503, ""});
  t.answers.push_back(ok({{"version", "1.0.0"}, {"url", "u"}, {"signature", "s"}}));
  auto r = olv::shell::check_for_update(c, t);
  ASSERT_TRUE(r && *r);
  ASSERT_EQ(t.asked.size(), 2u);
  EXPECT_EQ(t.asked[0].first, "https://a.test/linux/x86_64/deb/0.7.31/latest.json");
  EXPECT_EQ(t.asked[1].first, "https://b.test/latest.json");

  // A transport failure also moves on to the next endpoint.
  FakeTransport t2;
  t2.answers.push_back(std::unexpected("connection refused"));
  // A 204 from a later endpoint counts as a valid answer, and the earlier failure no longer shows
  // in the result.
  t2.answers.push_back(FakeTransport::Response{204, ""});
  auto r2 = olv::shell::check_for_update(c, t2);
  ASSERT_TRUE(r2);
  EXPECT_FALSE(*r2);
}

TEST(UpdateFeed, DownloadKeepsOnlyVerifiedPackages) {
  Signer signer, other;
  auto c = config();
  c.pubkey = signer.pubkey_base64();
  // At 1000 bytes a piece this takes three chunks, which fixes the event count checked below.
  const std::string package(2500, 'z');
  FakeTransport t;
  t.files["https://u/pkg"] = package;

  UpdateInfo update;
  update.url = "https://u/pkg";
  update.signature = signer.signature_base64(package);
  std::vector<nlohmann::json> events;
  auto got = olv::shell::download_update(update, c, t, [&](const nlohmann::json& e) { events.push_back(e); });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, package);
  // One Started, three Progress and one Finished. Each Progress carries the size of its own chunk,
  // not a running total.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events.front(), (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", 2500}}}}));
  EXPECT_EQ(events[1], (nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", 1000}}}}));
  EXPECT_EQ(events[3], (nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", 500}}}}));
  EXPECT_EQ(events.back(), (nlohmann::json{{"event", "Finished"}}));

  // The digest and key id both match here, so just the signing key is wrong.
  update.signature = other.signature_base64(package);
  // With no event callback given, the download must still run and report the failure through its
  // result.
  EXPECT_FALSE(olv::shell::download_update(update, c, t, nullptr));
  // The right key, but a signature over one byte more than what is delivered.
  update.signature = signer.signature_base64(package + "!");
  EXPECT_FALSE(olv::shell::download_update(update, c, t, nullptr));
  update.url = "https://u/missing";
  EXPECT_FALSE(olv::shell::download_update(update, c, t, nullptr));
}

TEST(UpdateFeed, ReadsPluginSettings) {
  auto c = olv::shell::UpdaterPlugin::read_config(
      {{"endpoints", {"https://x.test/latest.json"}}, {"pubkey", "abc"}}, "0.7.31");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->endpoints, std::vector<std::string>{"https://x.test/latest.json"});
  EXPECT_EQ(c->pubkey, "abc");
  EXPECT_EQ(c->current_version, "0.7.31");
  // Settings are refused when either key is absent, when the endpoint list is empty, or when an
  // endpoint is not a string.
  for (const auto& bad : {nlohmann::json(), nlohmann::json::object(), nlohmann::json{{"pubkey", "k"}},
                          nlohmann::json{{"endpoints", nlohmann::json::array()}, {"pubkey", "k"}},
                          nlohmann::json{{"endpoints", {1}}, {"pubkey", "k"}},
                          nlohmann::json{{"endpoints", {"https://x"}}}})
    EXPECT_FALSE(olv::shell::UpdaterPlugin::read_config(bad, "0.7.31")) << bad.dump();
}
