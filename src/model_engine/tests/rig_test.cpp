// Loading and unloading the backend, its capabilities and its small queries,
// locally (a stand-in server) and remotely; the chat-template probe.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/json/parse.h"
#include "src/model_engine/models/rig/tool_detection.h"
#include "src/model_engine/tests/rig_fixture.h"
#include "tools/testing/log_capture.h"
#include "tools/testing/temp_dir.h"

namespace olv::model_engine {
namespace {

using namespace testing;
using test::FakeReply;

json::Value rig_options(std::string_view text) { return *json::parse(text); }

// A model with neither a path nor a remote address is refused by load() with an error, not by the
// constructor.
TEST(RigLoad, NeitherModeConfigured) {
  Rig rig(RigModel{});
  EXPECT_EQ(rig.load(std::nullopt).error().message, "Either remote_url or path must be provided");
  EXPECT_FALSE(rig.is_loaded());
}

TEST(RigLoad, PortFromTheEnvironment) {
  // 0 is a readable number and fails the range check. 70000 is above 65535 and already fails as
  // too large for the type. The spaces around x1 are trimmed before the error quotes it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "OLV_RIG_PORT must be between 1 and 65535"},
      {"70000", "Invalid OLV_RIG_PORT '70000': number too large to fit in target type"},
      {" x1 ", "Invalid OLV_RIG_PORT 'x1': invalid digit found in string"},
  };
  // The model file is checked first: a GGUF header gets the load as far as the port.
  std::filesystem::create_directories(OLV_TEST_TMP);
  auto dir = test::TempDir::create(OLV_TEST_TMP, "rig-port");
  ASSERT_TRUE(dir) << dir.error();
  const std::string model = (dir->path() / "model.gguf").string();
  // Four letters and 28 zero bytes make 32 bytes in all. The stream is a temporary that closes at
  // the end of the statement, so the file is complete before the load reads it.
  std::ofstream(model, std::ios::binary) << "GGUF" << std::string(28, '\0');
  for (const auto& [value, error] : cases) {
    ::setenv("OLV_RIG_PORT", value.c_str(), 1);
    // No launch service is passed, so the load takes its normal way and reads the port from the
    // environment.
    auto rig = Rig::local(model, std::nullopt);
    EXPECT_EQ(rig->load(std::nullopt).error().message, error) << value;
    EXPECT_FALSE(rig->is_loaded());
  }
  ::unsetenv("OLV_RIG_PORT");
}

TEST(RigLoad, LocalLoadProbesTheTemplate) {
  struct Case {
    std::optional<std::string> chat_template;  // none: /props answers 503
    std::optional<std::string> mmproj;
    std::vector<LlmAttribute> attributes;
  };
  // Vision comes from either source: an mmproj file or a marker in the template. Tool calling
  // comes from the template alone in these cases. Where /props answers 503 the load still
  // succeeds, just without attributes.
  const std::vector<Case> cases = {
      {"{% if tools %}<tool_call>{% endif %}", "/models/mmproj.gguf",
       {LlmAttribute::tool_calling, LlmAttribute::vision}},
      {"{{ messages }}", std::nullopt, {}},
      {"{{ messages }}", "/models/mmproj.gguf", {LlmAttribute::vision}},
      {"{% if message.images %}{% endif %}", std::nullopt, {LlmAttribute::vision}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the request count at the end starts from zero.
    test::FakeOpenAiServer server;
    if (c.chat_template) {
      server.set_chat_template(*c.chat_template);
    } else {
      server.set_props_reply(503, "busy");
    }
    auto local = local_rig(server, c.mmproj);
    // The window is given as text here and must reach the launch request as the number 8192.
    ASSERT_TRUE(local.rig->load(rig_options(R"({"tokenWindow":"8192"})")).has_value());
    EXPECT_TRUE(local.rig->is_loaded());
    EXPECT_EQ(local.rig->get_attributes(), c.attributes) << c.chat_template.value_or("503");
    ASSERT_EQ(local.launches->size(), 1u);
    EXPECT_EQ(local.launches->at(0).model.path, "/models/tiny.gguf");
    EXPECT_EQ(local.launches->at(0).model.mmproj, c.mmproj ? std::optional<std::filesystem::path>(*c.mmproj) : std::nullopt);
    EXPECT_EQ(local.launches->at(0).token_window, 8192u);
    // Two probes, no chat request.
    EXPECT_EQ(server.server().requests().size(), 2u);
  }
}

TEST(RigLoad, LocalQueriesAndUnload) {
  test::FakeOpenAiServer server;
  auto local = local_rig(server);
  // Before a load the two queries differ: counting tokens is an error, while the inferred window
  // is merely empty.
  EXPECT_EQ(local.rig->get_token_length("hello").error().message, "model needs to be initialized");
  EXPECT_EQ(local.rig->get_inferred_token_length(), std::nullopt);
  local.rig->unload();  // never loaded: nothing happens
  EXPECT_EQ(*local.stops, 0);

  ASSERT_TRUE(local.rig->load(std::nullopt).has_value());
  // Without options the launch request carries 0, not a made-up size.
  EXPECT_EQ(local.launches->at(0).token_window, 0u);
  EXPECT_EQ(local.rig->get_token_length("hello").value(), 5u);
  EXPECT_EQ(local.rig->get_inferred_token_length(), 2048u);
  // The window in the options wins over the server's 2048.
  EXPECT_EQ(local.rig->get_max_token_length(rig_options(R"({"tokenWindow":"4096"})")).value(), 4096u);

  // Loading again replaces the server; the old one stops.
  ASSERT_TRUE(local.rig->load(std::nullopt).has_value());
  EXPECT_EQ(*local.stops, 1);
  local.rig->unload();
  // One stop for the replaced server and one for this unload.
  EXPECT_EQ(*local.stops, 2);
  EXPECT_FALSE(local.rig->is_loaded());
  EXPECT_EQ(local.rig->get_inferred_token_length(), std::nullopt);
  // Nothing reads this answer; what matters is that asking for it launched a server, the third
  // after the two explicit loads.
  auto rx = local.rig->stream_chat(thread({}), "x", std::nullopt, {});
  EXPECT_EQ(local.launches->size(), 3u);  // an answer loads an unloaded model first
}

TEST(RigLoad, ADeadServerIsNotLoadedAndTheNextLoadReplacesIt) {
  test::FakeOpenAiServer server;
  auto local = local_rig(server);
  ASSERT_TRUE(local.rig->load(std::nullopt).has_value());
  EXPECT_TRUE(local.rig->is_loaded());
  *local.exited = true;  // killed behind our back
  // Only the flag was set and no exit callback ran, so the Rig has to ask the handle itself
  // whether its server still lives.
  EXPECT_FALSE(local.rig->is_loaded());
  ASSERT_TRUE(local.rig->load(std::nullopt).has_value());
  EXPECT_TRUE(local.rig->is_loaded());
  EXPECT_EQ(local.launches->size(), 2u);
  // A death does not count as a stop. The count rises when the second load lets go of the old
  // handle, whose destructor calls stop().
  EXPECT_EQ(*local.stops, 1);  // the dead one's handle went
}

// A retired backend lets its server go and never starts one again, neither
// for a load nor for an answer that would reload it.
TEST(RigLoad, ARetiredBackendNeverLoadsAgain) {
  test::FakeOpenAiServer server;
  auto local = local_rig(server);
  ASSERT_TRUE(local.rig->load(std::nullopt).has_value());
  // Retiring stops the server at once, as the count of 1 below shows.
  local.rig->retire();
  EXPECT_FALSE(local.rig->is_loaded());
  EXPECT_EQ(*local.stops, 1);
  EXPECT_EQ(local.rig->load(std::nullopt).error().message, kReplacedBackend);
  auto answer = local.rig->stream_chat(thread({}), "x", std::nullopt, {});
  EXPECT_EQ(answer.error().message, kReplacedBackend);
  // Still the one launch from the start: both refusals came before the launch service was called.
  EXPECT_EQ(local.launches->size(), 1u);
}

// The launcher's message reaches the caller word for word, and the Rig stays unloaded.
TEST(RigLoad, LaunchFailureIsTheLoadError) {
  RigServices services;
  services.launch_local_server = [](const model_server::LocalServerRequest&)
      -> std::expected<std::unique_ptr<LocalServerHandle>, std::string> {
    return std::unexpected(std::string("server launch failed: llama-server exited before /health became ready."));
  };
  auto rig = Rig::local("/m.gguf", std::nullopt, services);
  EXPECT_EQ(rig->load(std::nullopt).error().message,
            "server launch failed: llama-server exited before /health became ready.");
  EXPECT_FALSE(rig->is_loaded());
}

// An unload while the server still starts ends that start: the load yields
// as unloaded and the unload does not wait for a server nobody wants.
TEST(RigLoad, AnUnloadCancelsAServerStillStarting) {
  // Atomic because the launch service runs on the loading thread while the test thread reads both
  // flags.
  std::atomic<bool> launching = false, asked_to_stop = false;
  RigServices services;
  services.launch_local_server = [&](const model_server::LocalServerRequest& request)
      -> std::expected<std::unique_ptr<LocalServerHandle>, std::string> {
    // Tells the test thread that a start is under way. An unload sent earlier would find nothing
    // to cancel.
    launching = true;
    // A model that takes minutes to load, as far as this test waits.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!request.cancel.is_cancelled() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Tells a cancelled wait from one that ran into the five-minute limit.
    asked_to_stop = request.cancel.is_cancelled();
    return std::unexpected(std::string(model_server::kStartCancelled));
  };
  auto rig = Rig::local("/m.gguf", std::nullopt, services);
  // Must run on its own thread. A deferred task would start only at get(), and the wait for the
  // launching flag below would never end.
  auto load = std::async(std::launch::async, [&] { return rig->load(std::nullopt); });
  while (!launching) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rig->unload();
  // Read straight after unload(), so the unload has to return only once the launcher has noticed
  // the cancellation.
  EXPECT_TRUE(asked_to_stop);
  // The launcher's own kStartCancelled does not reach the caller; the load reports that it was
  // unloaded meanwhile.
  EXPECT_EQ(load.get().error().message, kUnloadedWhileLoading);
  EXPECT_FALSE(rig->is_loaded());
}

// A remote load contacts nobody. Attributes, token counts and the window are all answered without
// a request, which the empty request list proves.
TEST(RigLoad, RemoteModeAsksNothing) {
  test::FakeOpenAiServer server;
  auto rig = remote_rig(server);
  EXPECT_FALSE(rig->is_loaded());
  ASSERT_TRUE(rig->load(std::nullopt).has_value());
  EXPECT_TRUE(rig->is_loaded());
  EXPECT_EQ(rig->get_attributes(), (std::vector<LlmAttribute>{LlmAttribute::tool_calling, LlmAttribute::vision}));
  // There is no server to count tokens, so the length is an estimate that fits a quarter of the
  // characters rounded up: 10 give 3 and 8 give 2.
  EXPECT_EQ(rig->get_token_length("0123456789").value(), 3u);
  EXPECT_EQ(rig->get_token_length("01234567").value(), 2u);
  EXPECT_EQ(rig->get_inferred_token_length(), 128000u);
  EXPECT_TRUE(server.server().requests().empty());
  rig->unload();
  EXPECT_FALSE(rig->is_loaded());
  // An answer does not load a remote model; the chat command does.
  EXPECT_EQ(rig->stream_chat(thread({}), "x", std::nullopt, {}).error().message,
            "Base client not initialized. Call load() first.");
  // The key goes with every request.
  ASSERT_TRUE(rig->load(std::nullopt).has_value());
  // Scripted only now, since the refused answer above sent no request that could have used it up.
  server.script({FakeReply().content("hi")});
  auto rx = rig->stream_chat(thread({}), "x", std::nullopt, {});
  ASSERT_TRUE(rx.has_value());
  // Draining the channel makes sure the answer has ended before the recorded request is examined.
  collect(*rx);
  EXPECT_EQ(server.server().requests().at(0).headers.get("Authorization"), "Bearer secret");
  EXPECT_EQ(server.server().requests().at(0).path, "/v1/chat/completions");
}

// The same error as after an unload, here for a Rig that was never loaded.
TEST(RigLoad, AnAnswerWithoutAClientFails) {
  test::FakeOpenAiServer server;
  auto rig = remote_rig(server);
  EXPECT_EQ(rig->stream_chat(thread({}), "x", std::nullopt, {}).error().message,
            "Base client not initialized. Call load() first.");
}

// Markers are found regardless of case and anywhere in the template, and each function looks for
// its own: "image_url" speaks for vision but not for tools. An empty template supports neither.
TEST(ToolDetection, Markers) {
  EXPECT_TRUE(supports_tool_calling("{%- IF TOOLS %}"));
  EXPECT_TRUE(supports_tool_calling("... tool_calls ..."));
  EXPECT_FALSE(supports_tool_calling("image_url"));
  EXPECT_TRUE(supports_vision("image_url"));
  EXPECT_TRUE(supports_vision("[img]"));
  EXPECT_FALSE(supports_vision(""));
  EXPECT_FALSE(supports_tool_calling(""));
}

// Each way the query can fail has its own message, and the status is judged before the body.
TEST(ToolDetection, Props) {
  test::FakeOpenAiServer server;
  // A missing template is no failure and reads as empty text. An explicit null further down is
  // one, and is reported like a body that is not JSON.
  server.set_props_reply(200, R"({"other":1})");
  auto props = query_server_props(server.base_url());
  ASSERT_TRUE(props.has_value());
  EXPECT_EQ(props->chat_template, "");
  server.set_props_reply(503, "");
  EXPECT_EQ(query_server_props(server.base_url()).error().message,
            "Server /props endpoint returned error status: 503 Service Unavailable");
  server.set_props_reply(200, "not json");
  EXPECT_EQ(query_server_props(server.base_url()).error().message, "Failed to parse /props response as JSON");
  server.set_props_reply(200, R"({"chat_template":null})");
  EXPECT_EQ(query_server_props(server.base_url()).error().message, "Failed to parse /props response as JSON");
  // No connection comes about here, so the error is about the query itself and not about a status
  // or a body.
  EXPECT_EQ(query_server_props("http://127.0.0.1:1").error().message, "Failed to query /props endpoint");
}

}  // namespace
}  // namespace olv::model_engine
