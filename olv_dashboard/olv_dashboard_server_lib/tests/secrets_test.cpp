// Stored secrets are sealed with the server key: never in the store files in
// the clear, read back unchanged, and never repeated in error texts.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_endpoint.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"

namespace olv::dashboard_server {
namespace {

using database::Value;
using namespace objects;

// The four secrets all differ, so a match in the files tells which field leaked.
constexpr std::string_view kApiKey = "sk-test-API-KEY-0123456789";
constexpr std::string_view kAccessKey = "AKIA-ACCESS-KEY-ID-42";
constexpr std::string_view kSecretKey = "s3-SECRET-ACCESS-KEY/abc+xyz";
constexpr std::string_view kModelKey = "model-API-KEY-9876543210";

// Joins the bytes of every regular file below the folder, so a search also covers the files SQLite
// keeps next to the database. Binary mode and the stream buffer iterators leave line ends and
// whitespace untouched.
std::string folder_bytes(const std::filesystem::path& folder) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

Server server() { return Server{std::nullopt, "GPU", "https://gpu.example", std::string(kApiKey), 1, 1}; }

ArtifactEndpoint endpoint() {
  ArtifactEndpoint e;
  e.workspace_id = RecordId{"workspace", "w1"};
  e.name = "S3";
  e.config = ArtifactStorageConfig{"s3", std::nullopt, "eu-1", "b", std::string(kAccessKey), std::string(kSecretKey),
                                   "https://cdn.example", false, ""};
  return e;
}

Model api_model() {
  Model m;
  m.name = "remote";
  m.model_type = {ModelType::ChatLlm};
  // The key is left empty in the JSON text and filled in from the constant below, so the entry and
  // the search for the secret cannot drift apart.
  m.entry = Value::parse(R"({"openAICompatibleAPI":{"apiKey":"","model":"gpt","baseUrl":"https://api.example/v1"}})");
  m.entry["openAICompatibleAPI"]["apiKey"] = std::string(kModelKey);
  return m;
}

TEST(DashboardSecrets, StoreFilesNeverHoldASecretInTheClear) {
  const auto folder = testing::fresh_folder();
  // Declared outside the block because the ids are needed again after the first database object is
  // gone.
  RecordId server_id, endpoint_id, model_id;
  {
    auto db = testing::open_db(folder);
    ASSERT_TRUE(db);
    const database::Store store = db->store();
    server_id = *store.create(server()).value().id;
    endpoint_id = *store.create(endpoint()).value().id;
    model_id = *store.create(api_model()).value().id;

    Value raw = testing::get_raw(*db, "server", server_id.key);
    // Only the prefix is checked; it marks a value as sealed, and the round trip further down
    // shows that the rest can be opened.
    EXPECT_TRUE(raw["api_key"].get<std::string>().starts_with("sealed:v1:"));
    raw = testing::get_raw(*db, "artifact_endpoint", endpoint_id.key);
    EXPECT_TRUE(raw["config"]["secret_access_key"].get<std::string>().starts_with("sealed:v1:"));
    EXPECT_TRUE(raw["config"]["access_key_id"].get<std::string>().starts_with("sealed:v1:"));

    // Read back unchanged, while the store is open (write-ahead log in use).
    EXPECT_EQ(store.get<Server>(server_id).value()->api_key, kApiKey);
    const std::string bytes = folder_bytes(folder);
    // An empty result would let every search below pass without having looked at anything.
    EXPECT_FALSE(bytes.empty());
    for (std::string_view secret : {kApiKey, kAccessKey, kSecretKey, kModelKey})
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
  // Searched again once the database is closed, because SQLite may then move the write-ahead log's
  // content into the main file.
  for (std::string_view secret : {kApiKey, kAccessKey, kSecretKey, kModelKey})
    EXPECT_EQ(folder_bytes(folder).find(secret), std::string::npos) << secret;

  // Reopened with the same key, everything reads back as it was written.
  auto db = testing::open_db(folder);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->store().get<Server>(server_id).value()->api_key, kApiKey);
  auto e = db->store().get<ArtifactEndpoint>(endpoint_id).value();
  EXPECT_EQ(e->config.access_key_id, std::optional<std::string>(kAccessKey));
  EXPECT_EQ(e->config.secret_access_key, std::optional<std::string>(kSecretKey));
  EXPECT_EQ(db->store().get<Model>(model_id).value()->entry, api_model().entry);
}

// Covers two ways in which a sealed value must not open: placed somewhere else under the right
// key, and read in its own place under another key. Both must give an error that does not repeat
// the secret.
TEST(DashboardSecrets, AnotherKeyOrAMovedValueFailsWithoutTellingTheSecret) {
  const auto folder = testing::fresh_folder();
  RecordId server_id, endpoint_id;
  {
    auto db = testing::open_db(folder);
    ASSERT_TRUE(db);
    server_id = *db->store().create(server()).value().id;
    endpoint_id = *db->store().create(endpoint()).value().id;

    // A sealed value copied into another field does not open there.
    Value raw = testing::get_raw(*db, "artifact_endpoint", endpoint_id.key);
    Value moved = testing::get_raw(*db, "server", server_id.key);
    // Both values were sealed with the same key, so the refusal comes from where the value now
    // stands and not from the key.
    moved["api_key"] = raw["config"]["secret_access_key"];
    testing::put_raw(*db, "server", "moved", moved);
    auto read = db->store().get<Server>(RecordId{"server", "moved"});
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message,
              "Failed to deserialize field 'api_key' on type 'Server': The stored secret cannot be opened with this "
              "server's key");
  }
  auto other = testing::open_db(folder, testing::test_key(99));
  // Opening the store with another key succeeds; the mismatch shows only when a record with a
  // secret is read.
  ASSERT_TRUE(other);
  auto read = other->store().get<ArtifactEndpoint>(endpoint_id);
  ASSERT_FALSE(read.has_value());
  // The message nests the two levels, the config field of the endpoint and then the credential
  // inside it. It stops at access_key_id, the first one reported.
  EXPECT_TRUE(read.error().message.starts_with(
      "Failed to deserialize field 'config' on type 'ArtifactEndpoint': Failed to deserialize field 'access_key_id'"));
  // The model key is left out because this test stores no model.
  for (std::string_view secret : {kApiKey, kAccessKey, kSecretKey})
    EXPECT_EQ(read.error().message.find(secret), std::string::npos);
}

TEST(DashboardSecrets, ValuesStoredBeforeSealingStillRead) {
  auto db = testing::open_db(testing::fresh_folder());
  ASSERT_TRUE(db);
  // The record is encoded with the real key first and then given a plain api_key. Without the
  // sealed prefix the value is returned as it stands, so older records stay readable.
  Value raw = database::into_value(server(), &db->secrets()).value();
  raw["api_key"] = "plain-old-key";
  testing::put_raw(*db, "server", "old", raw);
  EXPECT_EQ(db->store().get<Server>(RecordId{"server", "old"}).value()->api_key, "plain-old-key");

  // Without a key nothing with a secret is encoded.
  auto unsealed = database::into_value(server());
  // Encoding has to fail here; falling back to plain text would put the secret into the store.
  ASSERT_FALSE(unsealed.has_value());
  EXPECT_EQ(unsealed.error().message,
            "Failed to serialize field 'api_key' on type 'Server': No server key to seal a secret with");
  // An entry without a key to hide, and an endpoint without credentials, need none.
  Model local = api_model();
  local.entry = Value::parse(R"({"localFile":{"path":"m.gguf","mmprojPath":null}})");
  EXPECT_TRUE(database::into_value(local).has_value());
  ArtifactEndpoint bare = endpoint();
  // Both credentials must be unset, since a single one left in place would need the key again.
  bare.config.access_key_id.reset();
  bare.config.secret_access_key.reset();
  EXPECT_TRUE(database::into_value(bare).has_value());
}

}  // namespace
}  // namespace olv::dashboard_server
