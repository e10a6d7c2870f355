// Model files that are not models, loaded the way the product loads the
// page reader (our launcher in front of the set-up's llama-server): the
// command answers an inference failure and the reader leaves the registry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "olv-model-server/tests/toolchain_support.h"
#include "platform/json/write.h"
#include "src/app/headless.h"
#include "src/document_ocr/testing/scripted_ocr.h"
#include "tools/testing/llama_server.h"

namespace olv::commands {
namespace {

namespace fs = std::filesystem;

TEST(OcrDocumentRealServer, GarbageModelFilesFailTheLoadAndLeaveTheRegistry) {
  model_server::testing::ToolchainHome home("ocr-real");
  auto tiny = test::install_launcher_with_tiny_model(home.path() / "tiny.gguf");
  ASSERT_TRUE(tiny) << tiny.error();
  document_ocr::testing::OcrHub hub(std::string(5000, 'x'), std::string(700, 'y'));
  auto core = app::HeadlessCore::start(home.path() / "data");
  ASSERT_TRUE(core) << core.error();
  hub.place_files(home.path() / "data" / "model");

  auto out = (*core)->call(
      "ocr_document",
      {{"request", {{"documentPath", (fs::path(OLV_OCR_FIXTURES) / "letter-3.pdf").string()},
                    {"pageNumbers", json::Value::array({1})}}}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value.value("error_type", ""), "ocr_inference_failed");
  EXPECT_EQ(out.value.value("status", ""), "error");
  // The engine's own words follow: what is missing or wrong.
  const std::string message = out.value.value("message", "");
  EXPECT_TRUE(message.starts_with("failed to load dedicated OCR model: ")) << message;
  EXPECT_GT(message.size(), std::string_view("failed to load dedicated OCR model: ").size()) << message;
  auto registry = (*core)->call("get_internal_model_library_state_command", json::Value::object());
  ASSERT_TRUE(registry.ok);
  EXPECT_THAT(json::dump(registry.value), ::testing::Not(::testing::HasSubstr("glm-ocr")));
}

}  // namespace
}  // namespace olv::commands
