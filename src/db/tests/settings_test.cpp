/*
 * Exercises load_settings and store_settings against an in-memory store: loading before anything
 * is stored, replacing one document by another, and a record without its payload. SetUp gives each
 * test its own session, already switched to a namespace and database.
 */
#include "src/db/settings.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/docstore/session.h"
#include "platform/json/write.h"

namespace olv::db {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = docstore::open_memory();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->use("olv_tramel_local", "default"));
    db_.emplace(std::move(*s));
  }
  // Empty until SetUp fills it. The tests dereference it unchecked: a failed ASSERT in SetUp keeps
  // the test body from running.
  std::optional<docstore::Session> db_;
};

TEST_F(SettingsTest, NothingStoredIsNull) {
  auto v = load_settings(*db_);
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE(v->is_null());
  // The table exists but the record does not.
  ASSERT_TRUE(db_->table("settings").upsert("other", {{"json", 1}}));
  v = load_settings(*db_);
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE(v->is_null());
}

TEST_F(SettingsTest, StoreReplacesTheWholeDocument) {
  ASSERT_TRUE(store_settings(*db_, json::Value{{"a", 1}, {"nested", {{"x", true}}}}));
  EXPECT_EQ(json::dump(*load_settings(*db_)), R"({"a":1,"nested":{"x":true}})");
  // The second document shares no key with the first, so a merging store would leave `a` and
  // `nested` behind and fail the next check.
  ASSERT_TRUE(store_settings(*db_, json::Value{{"b", 2}}));
  EXPECT_EQ(json::dump(*load_settings(*db_)), R"({"b":2})");
  // Any JSON value, null included, is a document.
  for (const json::Value& v : {json::Value(nullptr), json::Value("text"), json::Value::array({1, "x"})}) {
    ASSERT_TRUE(store_settings(*db_, v));
    EXPECT_EQ(*load_settings(*db_), v);
  }
  auto stored = db_->table("settings").get("settings");
  // The outer value says the read worked, the inner one that a record was found.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((**stored)["id"], "settings:settings");
}

TEST_F(SettingsTest, RecordWithoutJsonFailsToLoad) {
  ASSERT_TRUE(db_->table("settings").upsert("settings", {{"other", 1}}));
  auto v = load_settings(*db_);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "missing field `json`");
}

}  // namespace
}  // namespace olv::db
