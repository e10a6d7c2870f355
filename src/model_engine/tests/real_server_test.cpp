// Against the llama-server of the set-up with the tiny random-weight model:
// the scripted server's event stream has the shape of the real one, and an
// answer streams through a local backend end to end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "olv-model-server/tests/toolchain_support.h"
#include "platform/http/client.h"
#include "platform/http/sse.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "src/model_engine/models/rig/tool_detection.h"
#include "src/model_engine/tests/rig_fixture.h"
#include "tools/testing/llama_server.h"

namespace olv::model_engine {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;

// The status stays 0 when no response head arrives, so a later check for 200 also proves that a
// head came in.
struct RawStream {
  int status = 0;
  std::string content_type;
  std::vector<std::string> events;  // the data of each event
};

// Posts the body as JSON and gathers the event stream. Network chunks need not end where events
// end, so every chunk goes through the one parser, and an event counts once feed() hands it out.
// The handlers write into locals by reference, so the result is read only after stream() has
// returned.
RawStream post_stream(const std::string& url, const json::Value& body) {
  RawStream out;
  http::SseParser parser;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) {
    out.status = head.status;
    // Without the header the string stays empty, and the callers' StartsWith check then fails.
    if (auto type = head.headers.get("Content-Type")) out.content_type = *type;
    return true;
  };
  handlers.on_chunk = [&](std::string_view bytes) {
    for (auto& e : parser.feed(bytes)) out.events.push_back(std::move(e.data));
    return true;
  };
  auto head = http::Client().stream(http::Request::post(url, json::dump(body), "application/json"), handlers);
  // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. The error
  // is read only when the check fails, as gtest evaluates the streamed message on failure alone.
  EXPECT_TRUE(head.has_value()) << head.error().message;
  return out;
}

// The set puts the names in alphabetical order, so two servers that write the same fields in a
// different order compare equal: role before content still gives "content,role". An object without
// keys gives an empty string.
std::string sorted_keys(const json::Value& object) {
  std::set<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.insert(k);
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
  return out;
}

// Each event as the part of its form our client relies on; runs of equal
// forms count once, so answers of different lengths compare equal.
std::vector<std::string> shape(const RawStream& stream) {
  // A malformed event keeps its whole data in its form, so a failed comparison shows the offending
  // text.
  std::vector<std::string> out;
  for (const auto& data : stream.events) {
    std::string form;
    if (data == "[DONE]") {
      form = "done";
    } else {
      auto chunk = json::parse(data);
      // The object test comes before any lookup by key. In the envelope only the type of "id" and
      // "created" is checked, since their values differ from one answer to the next.
      if (!chunk || !chunk->is_object()) {
        form = "not json: " + data;
      } else if (!(*chunk)["object"].is_string() || (*chunk)["object"] != "chat.completion.chunk" ||
                 !(*chunk)["id"].is_string() || !(*chunk)["created"].is_number_integer()) {
        form = "bad envelope: " + data;
      } else if ((*chunk)["choices"].empty()) {
        const json::Value& usage = (*chunk)["usage"];
        form = "usage";
        // Each count that is absent or not an integer changes the form, which then no longer
        // equals the expected "usage". With total_tokens left out, for example, it reads "usage
        // missing total_tokens".
        for (const char* key : {"prompt_tokens", "completion_tokens", "total_tokens"}) {
          if (!usage.contains(key) || !usage[key].is_number_integer()) form += " missing " + std::string(key);
        }
      } else {
        json::Value choice = (*chunk)["choices"][0];
        // Any string as finish reason becomes "text", so answers that end for different reasons
        // still compare equal. Null marks an unfinished choice, and any other type shows up as
        // "?".
        form = "choice{" + sorted_keys(choice) + "} delta{" + sorted_keys(choice["delta"]) + "} finish " +
               (choice["finish_reason"].is_null() ? "null" : choice["finish_reason"].is_string() ? "text" : "?");
      }
    }
    // Only neighbours are compared. Two content deltas in a row leave one entry, but a form that
    // comes back after a different one is recorded again, so the order of the phases stays
    // visible.
    if (out.empty() || out.back() != form) out.push_back(form);
  }
  return out;
}

class EngineRealServer : public ::testing::Test {
 protected:
  // The home directory is a member and so exists before this runs. A fatal failure here keeps the
  // test body from running, so the tests can rely on model_ being set.
  void SetUp() override {
    auto model = test::install_launcher_with_tiny_model(home_.path() / "tiny.gguf");
    ASSERT_TRUE(model.has_value()) << model.error();
    model_ = *model;
    // Two threads: the server's default makes a tiny model crawl here.
    ::setenv("LLAMA_ARG_THREADS", "2", 1);
  }
  // The variable belongs to the whole process, so it must go before another test in this program
  // starts a server.
  void TearDown() override { ::unsetenv("LLAMA_ARG_THREADS"); }

  model_server::testing::ToolchainHome home_{"engine-real-server"};
  fs::path model_;
};

TEST_F(EngineRealServer, TheScriptedServerStreamsInTheRealServersForm) {
  auto real = test::LlamaServer::start({.model = model_, .ctx_size = 512});
  ASSERT_TRUE(real.has_value()) << real.error();
  test::FakeOpenAiServer fake;
  // Three pieces, to match the three tokens asked of the real server below.
  fake.script({FakeReply().content("fmt").content("icum").content(" spread")});

  // One body for both servers. Without include_usage there would be no usage event to compare.
  // Ignoring the end-of-sequence token keeps the random-weight model from stopping before its
  // three tokens, so a content delta without a role follows the first one.
  const json::Value body = {{"model", "test"},
                            {"messages", {{{"role", "user"}, {"content", "hi"}}}},
                            {"stream", true},
                            {"stream_options", {{"include_usage", true}}},
                            {"max_tokens", 3},
                            {"ignore_eos", true},
                            {"temperature", 0}};
  RawStream from_real = post_stream(real->base_url() + "/v1/chat/completions", body);
  RawStream from_fake = post_stream(fake.base_url() + "/v1/chat/completions", body);
  // Checked before the shapes, because an error reply would only fill the comparison with
  // unrelated forms.
  ASSERT_EQ(from_real.status, 200);
  ASSERT_EQ(from_fake.status, 200);
  EXPECT_THAT(from_real.content_type, ::testing::StartsWith("text/event-stream"));
  EXPECT_THAT(from_fake.content_type, ::testing::StartsWith("text/event-stream"));
  // The phases in order: the first delta carries the role along with content, further deltas carry
  // content alone, an empty delta brings the finish reason, then come the usage and the end mark.
  const std::vector<std::string> expected = {"choice{delta,finish_reason,index} delta{content,role} finish null",
                                             "choice{delta,finish_reason,index} delta{content} finish null",
                                             "choice{delta,finish_reason,index} delta{} finish text", "usage", "done"};
  EXPECT_EQ(shape(from_real), expected);
  EXPECT_EQ(shape(from_fake), expected);

  // The whole (unstreamed) reply and "/props" read the same way from both.
  json::Value whole = body;
  // The stream options have a meaning only for a streamed reply, so they are dropped together with
  // the flag.
  whole.erase("stream");
  whole.erase("stream_options");
  for (const std::string& base : {real->base_url(), fake.base_url()}) {
    auto reply = http::Client().send(http::Request::post(base + "/v1/chat/completions", json::dump(whole),
                                                         "application/json"));
    ASSERT_TRUE(reply && reply->ok()) << base;
    auto parsed = json::parse(reply->body);
    ASSERT_TRUE(parsed.has_value()) << reply->body;
    EXPECT_TRUE((*parsed)["choices"][0]["message"]["content"].is_string()) << reply->body;
    EXPECT_EQ((*parsed)["choices"][0]["message"]["role"], "assistant") << reply->body;
    auto props = query_server_props(base);
    ASSERT_TRUE(props.has_value()) << base << ": " << props.error().message;
  }
}

TEST_F(EngineRealServer, AnAnswerStreamsThroughALocalBackend) {
  auto rig = Rig::local(model_.string(), std::nullopt);
  // The limit of 12 tokens keeps the answer short, and ignoring the end-of-sequence token keeps it
  // from ending at once with no text.
  const json::Value options = {{"tokenWindow", 1024}, {"temperature", 0}, {"seed", 1}, {"max_tokens", 12},
                               {"ignore_eos", true}};
  ASSERT_TRUE(rig->load(options).has_value());

  auto rx = rig->stream_chat(testing::thread({}), "Say hello.", options, {});
  ASSERT_TRUE(rx.has_value()) << rx.error().message;
  auto items = testing::collect(*rx);
  ASSERT_FALSE(items.empty());
  std::size_t texts = 0;
  // One item that is not "ok:" fails the test, be it an error or the "timeout" that collect()
  // adds.
  for (const auto& item : items) {
    ASSERT_THAT(item, ::testing::StartsWith("ok:")) << item;
    // Skips the three characters of "ok:" that collect() puts in front of the JSON.
    auto value = json::parse(std::string_view(item).substr(3));
    ASSERT_TRUE(value.has_value()) << item;
    if ((*value)["type"] == "text") ++texts;
  }
  EXPECT_GE(texts, 1u);

  // A prompt beyond the server's context: the server refuses it and the
  // answer carries the overflow failure, then ends.
  std::string long_prompt;
  // 3000 repetitions against the tokenWindow of 1024 given at load.
  for (int i = 0; i < 3000; ++i) long_prompt += "hello ";
  rx = rig->stream_chat(testing::thread({}), long_prompt, options, {});
  ASSERT_TRUE(rx.has_value()) << rx.error().message;
  // Comparing the whole list also proves that no text came before the error and that the channel
  // closed after it, as an open one would add "timeout".
  EXPECT_EQ(testing::collect(*rx), std::vector<std::string>{"err:" + std::string(kContextOverflow)});
  rig->unload();
  EXPECT_FALSE(rig->is_loaded());
}

}  // namespace
}  // namespace olv::model_engine
