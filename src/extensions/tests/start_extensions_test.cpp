// Start-up's share: the server runs, the registry holds root, address and the
// readable extensions, and a broken one is only logged.
#include <gtest/gtest.h>

#include "src/extensions/extension_manager.h"
#include "src/extensions/start_extensions.h"
#include "src/extensions/tests/fixtures.h"
#include "tools/testing/log_capture.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions {
namespace {

namespace fs = std::filesystem;

TEST(StartExtensions, FillsTheRegistryAndSkipsABrokenExtension) {
  fs::create_directories(OLV_TEST_TMP);
  auto dir = test::TempDir::create(OLV_TEST_TMP, "ext-start");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path root = dir->path() / "extensions";
  testing::make_extension(root / "good", "good", "Good");
  // A developer folder that was moved away must not keep the application from opening.
  testing::write_file(root / "moved" / ".olv-dev-source", (dir->path() / "gone").string());

  auto manager = std::make_shared<runtime::RwLock<ExtensionManager>>();
  test::LogCapture capture({"extensions::discovery"});
  auto started = start_extensions(root, manager);
  ASSERT_TRUE(started) << started.error();

  auto registry = manager->read();
  EXPECT_EQ(registry->root, root);
  ASSERT_TRUE(registry->base_url);
  EXPECT_TRUE(registry->base_url->starts_with("http://127.0.0.1:")) << *registry->base_url;
  ASSERT_EQ(registry->extensions.size(), 1u);
  EXPECT_TRUE(registry->extensions.contains("good"));
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].level, spdlog::level::err);
  EXPECT_NE(capture.lines()[0].text.find("developer extension source path is not a directory: "), std::string::npos);

  // The stored address serves the extension.
  auto fetched = test::run_command({{"curl", "-sf", *registry->base_url + "/good/"}});
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->output, "<!doctype html><title>good</title>");
}

}  // namespace
}  // namespace olv::extensions
