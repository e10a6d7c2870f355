// Small conversions: enumeration texts, providers, public addresses, keys,
// trimming and the clock.

#include <gtest/gtest.h>

#include <chrono>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/text.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server {
namespace {

using namespace objects;

TEST(DashboardValues, ModelLocationAndSafetyTexts) {
  // The parser knows a fixed set of spellings and does not ignore case: "privateServer" is
  // accepted, "PRIVATESERVER" is not. It does not trim either, so " local" names nothing.
  const std::pair<const char*, std::optional<ModelLocation>> locations[] = {
      {"local", ModelLocation::Local},
      {"Local", ModelLocation::Local},
      {"private_server", ModelLocation::PrivateServer},
      {"privateServer", ModelLocation::PrivateServer},
      {"PrivateServer", ModelLocation::PrivateServer},
      {"cloud", ModelLocation::Cloud},
      {"Cloud", ModelLocation::Cloud},
      {"PRIVATESERVER", std::nullopt},
      {"LOCAL", std::nullopt},
      {" local", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : locations) EXPECT_EQ(parse_model_location(text), expected) << text;
  // Whatever text is written for a value has to be one that the parser takes back to the same
  // value.
  for (ModelLocation l : {ModelLocation::Local, ModelLocation::PrivateServer, ModelLocation::Cloud})
    EXPECT_EQ(parse_model_location(model_location_text(l)), l);
  EXPECT_EQ(model_location_text(ModelLocation::PrivateServer), "private_server");

  EXPECT_EQ(parse_model_safety_level("medium"), ModelSafetyLevel::Medium);
  EXPECT_EQ(parse_model_safety_level("High"), ModelSafetyLevel::High);
  EXPECT_EQ(parse_model_safety_level("LOW"), std::nullopt);
  // Written with a capital, unlike the location text above, which is lower case with an
  // underscore.
  EXPECT_EQ(model_safety_level_text(ModelSafetyLevel::Low), "Low");

  EXPECT_EQ(subject_type_text(FilesystemSandboxSubjectType::Extension), "extension");
  EXPECT_EQ(access_text(FilesystemSandboxAccess::ReadWrite), "read_write");
}

TEST(DashboardValues, StorageProvidersAndPublicUrls) {
  // More lenient than the locations: case and surrounding white space do not matter, and a blank
  // text means S3. White space inside a word still counts, so "lo cal" is refused.
  const std::pair<const char*, std::optional<ArtifactStorageProvider>> cases[] = {
      {"s3", ArtifactStorageProvider::S3},     {"  S3 ", ArtifactStorageProvider::S3},
      {"", ArtifactStorageProvider::S3},       {" \t\n", ArtifactStorageProvider::S3},
      {"local", ArtifactStorageProvider::Local}, {"LoCaL", ArtifactStorageProvider::Local},
      {"\xE2\x80\x83local\n", ArtifactStorageProvider::Local},  // em space
      {"ftp", std::nullopt},                   {"lo cal", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_artifact_storage_provider(text), expected) << text;

  ArtifactStorageConfig config;
  config.provider = "local";
  // A local artifact gets its address from the key alone, before any public base URL has been set.
  EXPECT_EQ(public_url(config, "a/b.bin"), "local://a/b.bin");
  config.provider = "S3";
  config.public_base_url = "https://cdn.example/root";
  EXPECT_EQ(public_url(config, "a/b.bin"), "https://cdn.example/root/a/b.bin");
  config.public_base_url = "https://cdn.example/root/";
  // There is exactly one slash between base and key, whether or not the base ends in one.
  EXPECT_EQ(public_url(config, "a/b.bin"), "https://cdn.example/root/a/b.bin");
  config.public_base_url = "";
  // The joining slash stays even with nothing in front of it.
  EXPECT_EQ(public_url(config, "k"), "/k");
  config.provider = "ftp";  // names no provider: used as S3
  // Parsing "ftp" gives no value, as the cases above show. effective_provider() closes that gap,
  // so its callers always have a provider to work with.
  EXPECT_EQ(effective_provider(config), ArtifactStorageProvider::S3);
  EXPECT_EQ(artifact_storage_provider_text(effective_provider(config)), "s3");
}

TEST(DashboardValues, RecordKeysTrimmingAndTime) {
  using utils::record_id;
  EXPECT_EQ(utils::record_key_string(record_id("user", "abc")), "abc");
  EXPECT_EQ(utils::record_key_string(record_id("user", "42")), "42");
  EXPECT_EQ(utils::record_key_string(record_id("user", "user:x")), "user:x");  // never parsed
  EXPECT_EQ(utils::record_key_literal(record_id("user", "a1_B")), "a1_B");
  // The literal form puts a key in backquotes unless it is plain: "a1_B" stays bare, while one of
  // digits only, one starting with an underscore and the empty one are wrapped.
  EXPECT_EQ(utils::record_key_literal(record_id("user", "42")), "`42`");
  EXPECT_EQ(utils::record_key_literal(record_id("user", "_1")), "`_1`");
  EXPECT_EQ(utils::record_key_literal(record_id("user", "")), "``");
  EXPECT_EQ(utils::record_key_literal(record_id("user", "a-`b\\")), "`a-\\`b\\\\`");

  // The bytes C2 A0 are a no-break space and E3 80 80 an ideographic space, so trimming has to go
  // by whole characters and not by single bytes.
  EXPECT_EQ(utils::trim_white_space("\xC2\xA0 Team \xE3\x80\x80\n"), "Team");
  EXPECT_EQ(utils::trim_white_space(" a b "), "a b");
  EXPECT_EQ(utils::trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero width space is no white space
  EXPECT_EQ(utils::trim_white_space("   "), "");

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The clock is read twice and a second may turn over in between, so a difference of 1 is
  // allowed.
  EXPECT_LE(std::abs(static_cast<long long>(utils::get_unix_time()) - now), 1);
}

}  // namespace
}  // namespace olv::dashboard_server
