// The bridge script and theme files in a real browser: headless Chromium
// loads a parent page that plays the main window around extension frames
// served by the extension web server.
#include <gtest/gtest.h>

#include "src/extensions/web_server.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions {
namespace {

namespace fs = std::filesystem;

TEST(BridgeInBrowser, PageSideProtocolAndTheme) {
  fs::create_directories(OLV_TEST_TMP);
  auto profile = test::TempDir::create(OLV_TEST_TMP, "ext-chromium");
  ASSERT_TRUE(profile) << profile.error();
  const fs::path tests = fs::path(OLV_SOURCE_DIR) / "src" / "extensions" / "tests";
  auto base = start_extension_server(tests / "browser");
  ASSERT_TRUE(base) << base.error();
  auto run = test::run_command(
      {{"/usr/bin/python3", (tests / "bridge_browser_check.py").string(), *base, profile->path().string()}});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->output;
}

}  // namespace
}  // namespace olv::extensions
