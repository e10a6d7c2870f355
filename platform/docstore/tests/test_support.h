/*
 * Gives the docstore tests their stores: a path unique to the running test and process, and
 * sessions on a folder or in memory with namespace "test" and database "default" already selected.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/docstore/session.h"

namespace olv::docstore::testing {

// An empty folder of its own for the running test.
inline std::filesystem::path fresh_folder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    // Names of parameterised tests contain slashes, which would otherwise split the name into
    // nested folders.
    if (c == '/') c = '_';
  }
  auto dir = std::filesystem::path(OLV_TEST_TMP) / "docstore" / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // Only the parent is created, and the folder itself does not exist on return. A second call in
  // the same test gives the same path and deletes what the first one collected there.
  std::filesystem::create_directories(dir.parent_path());
  return dir;
}

inline Session open_test_store(const std::filesystem::path& folder) {
  auto session = open_folder(folder);
  EXPECT_TRUE(session.has_value()) << session.error().message;
  auto used = session->use("test", "default");
  EXPECT_TRUE(used.has_value()) << used.error().message;
  return *session;
}

inline Session open_test_memory() {
  auto session = open_memory();
  EXPECT_TRUE(session.has_value()) << session.error().message;
  auto used = session->use("test", "default");
  EXPECT_TRUE(used.has_value()) << used.error().message;
  return *session;
}

}  // namespace olv::docstore::testing
