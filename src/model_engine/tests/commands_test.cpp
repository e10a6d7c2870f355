// The two model commands through the dispatcher of a headless core.

#include <gtest/gtest.h>

#include "platform/json/write.h"
#include "src/app/headless.h"
#include "src/model_engine/model_engine.h"
#include "src/model_engine/tests/fake_backend.h"
#include "tools/testing/temp_dir.h"

namespace olv::model_engine {
namespace {

// Flattens an outcome into one text, "ok " or "err " followed by the JSON, so that a single
// comparison checks both the kind of result and its exact payload.
std::string call(app::HeadlessCore& core, std::string name, json::Value args) {
  auto out = core.call(std::move(name), std::move(args));
  return (out.ok ? "ok " : "err ") + json::dump(out.value);
}

TEST(ModelCommands, AttributesAndUnload) {
  std::filesystem::create_directories(OLV_TEST_TMP);
  auto dir = test::TempDir::create(OLV_TEST_TMP, "model-commands");
  ASSERT_TRUE(dir) << dir.error();
  auto core = app::HeadlessCore::start(dir->path() / "data");
  ASSERT_TRUE(core) << core.error();

  // With nothing registered both commands fail with the same message, but each under its own error
  // code.
  EXPECT_EQ(call(**core, "unload_model_command", {{"modelId", "x"}}),
            R"(err {"error":"cant_unload_llm","message":"No model registered for id x"})");
  EXPECT_EQ(call(**core, "get_llm_attributes", {{"modelId", "x"}}),
            R"(err {"error":"cant_get_llm","message":"No model registered for id x"})");

  auto backend = std::make_shared<testing::FakeBackend>();
  backend->attributes = {LlmAttribute::tool_calling, LlmAttribute::vision};
  auto& engine = *(*core)->state().model_engine;
  engine.register_llm("m", backend, std::nullopt);
  EXPECT_EQ(call(**core, "get_llm_attributes", {{"modelId", "m"}}), R"(ok ["toolCalling","vision"])");
  // Subscribes only after the registration, which announces an unloaded status itself; an earlier
  // receiver would hold that event too, and the check for an empty queue at the end would fail.
  auto events = engine.subscribe();
  // The backend was never loaded, yet the unload succeeds and is announced.
  EXPECT_EQ(call(**core, "unload_model_command", {{"modelId", "m"}}), R"(ok {"status":"done"})");
  auto e = events.try_recv();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, (ModelStatusEvent{"m", LoadingStatus::unloaded()}));
  EXPECT_FALSE(events.try_recv().has_value());
}

}  // namespace
}  // namespace olv::model_engine
