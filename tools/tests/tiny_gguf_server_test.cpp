/*
 * Builds a tiny model file, starts a llama server on it, and asks for the same streamed chat twice
 * over HTTP, expecting equal text. The stream's events are checked and joined into one string on
 * the way.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

#include "tools/testing/fixtures.h"
#include "tools/testing/http.h"
#include "tools/testing/llama_server.h"
#include "tools/testing/temp_dir.h"

namespace {

using namespace olv::test;

// The streamed content of one chat completion, checking the stream's shape.
std::string stream_chat(const LlamaServer& server) {
  nlohmann::json request = {
      {"messages", {{{"role", "user"}, {"content", "Say something."}}}},
      {"temperature", 0},
      {"max_tokens", 8},
      {"stream", true},
  };
  auto response = http_post_json(server.base_url() + "/v1/chat/completions", request.dump());
  if (!response) return "error: " + response.error();
  EXPECT_EQ(response->status, 200) << response->body;
  auto events = sse_data(response->body);
  EXPECT_GE(events.size(), 2u) << response->body;
  // A failed EXPECT does not leave the function, so an empty list has to be caught here before
  // back() is called.
  if (events.empty()) return {};
  EXPECT_EQ(events.back(), "[DONE]");
  std::string content;
  std::string finish;
  // The bound leaves out the last event, the end marker, which is not JSON: of 10 events, 0 to 8
  // are parsed.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    auto chunk = nlohmann::json::parse(events[i]);
    const auto& choice = chunk.at("choices").at(0);
    const auto& delta = choice.at("delta");
    // A delta may lack content or carry null, and get on a null would throw.
    if (delta.contains("content") && delta["content"].is_string()) content += delta["content"].get<std::string>();
    if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) finish = choice["finish_reason"];
  }
  // The answer has to run into the max_tokens limit of 8 rather than end by itself.
  EXPECT_EQ(finish, "length");
  return content;
}

TEST(TinyGgufModel, ServedByLlamaServer) {
  auto dir = TempDir::create(OLV_TEST_TMP, "tiny-gguf");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  auto model = make_tiny_gguf(*dir / "tiny.gguf");
  ASSERT_TRUE(model.has_value()) << model.error();

  // Declared after dir, so the server object is destroyed before the directory holding its model.
  auto server = LlamaServer::start({.model = *model});
  ASSERT_TRUE(server.has_value()) << server.error();
  auto health = http_get(server->base_url() + "/health");
  ASSERT_TRUE(health.has_value()) << health.error();
  EXPECT_EQ(health->status, 200) << health->body;

  // Temperature 0 over fixed weights: the same answer twice.
  std::string first = stream_chat(*server);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(stream_chat(*server), first);

  // It ends on the terminate signal; no kill needed.
  int status = server->stop();
  EXPECT_NE(status, 128 + SIGKILL);
}

}  // namespace
