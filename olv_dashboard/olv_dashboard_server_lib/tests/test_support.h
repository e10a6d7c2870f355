/*
 * Gives a test a database in a folder of its own, and a way to reach documents without going
 * through typed objects. fresh_folder() picks the place, open_db() opens it with a key from
 * test_key(), and put_raw() and get_raw() then write and read plain documents by table and key.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"

namespace olv::dashboard_server::testing {

// An empty folder of its own for the running test (the folder itself is not created).
inline std::filesystem::path fresh_folder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    // Parameterized tests have slashes in their names, which would otherwise turn into subfolders.
    if (c == '/') c = '_';
  }
  // The process id keeps test runs going on at the same time apart.
  auto dir = std::filesystem::path(OLV_TEST_TMP) / "dashboard_server" / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir.parent_path());
  return dir;
}

inline crypto::AeadKey test_key(std::uint8_t seed = 7) {
  crypto::AeadKey key{};
  // The cast wraps at 256, and a different seed changes every byte.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 13);
  return key;
}

inline std::shared_ptr<const database::Database> open_db(const std::filesystem::path& folder,
                                                         const crypto::AeadKey& key = test_key()) {
  auto db = database::open_local_file_db(folder, key);
  EXPECT_TRUE(db.has_value()) << db.error().message;
  return db ? *db : nullptr;
}

// Writes a raw document, as an older or damaged store might hold it.
inline void put_raw(const database::Database& db, std::string_view table, std::string_view key,
                    const database::Value& doc) {
  database::Value content = doc;
  // The key is passed separately, so the id stays out of the content.
  content.erase("id");
  auto r = db.session().table(table).upsert(key, content);
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

inline database::Value get_raw(const database::Database& db, std::string_view table, std::string_view key) {
  auto r = db.session().table(table).get(key);
  EXPECT_TRUE(r.has_value() && r->has_value());
  return r && *r ? **r : database::Value();
}

}  // namespace olv::dashboard_server::testing
