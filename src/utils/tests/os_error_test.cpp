/*
 * Checks the exact text for a missing path reported by a real file call and for an error code
 * built by hand.
 */
#include "src/utils/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace olv::utils {
namespace {

TEST(OsErrorText, GivesMessageAndNumber) {
  std::error_code ec;
  (void)std::filesystem::file_size("/nonexistent-folder/x", ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(os_error_text(ec), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(EACCES, std::generic_category())), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace olv::utils
