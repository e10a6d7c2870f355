#pragma once

// A scripted OpenAI-compatible chat server on loopback for tests: each chat
// request gets the next scripted reply, streamed as server-sent events in
// the chunk format llama-server writes, or whole when the request does not
// ask for a stream. It also answers "/props" (the chat template) and
// "/health", and keeps every chat request body.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/testing/server.h"

namespace olv::test {

class FakeReply {
 public:
  // One delta of visible text.
  FakeReply& content(std::string text);
  // One delta of reasoning sent apart from the text ("reasoning_content").
  FakeReply& reasoning(std::string text);
  // A tool call in two deltas: id, name and the first half of the arguments,
  // then the rest. `index` orders calls of one reply.
  FakeReply& tool_call(std::string id, std::string name, std::string arguments, int index = 0);
  // Waits before the next event (ended early when the server stops).
  FakeReply& pause(std::chrono::milliseconds duration);
  // Sends the head, then nothing at all for this long before the body's
  // first event (an endpoint that does not answer).
  FakeReply& pause_before_body(std::chrono::milliseconds duration);
  // A data line exactly as given.
  FakeReply& raw(std::string data);
  // Bytes of the body exactly as given, without the framing of an event.
  FakeReply& bytes(std::string text);
  // Ends the body here, without a final chunk or "[DONE]".
  FakeReply& cut();

  // The whole reply is this status and body instead.
  static FakeReply status(int code, std::string body);

  // The reply as one JSON object (the non-streamed form).
  nlohmann::json whole() const;

 private:
  friend class FakeOpenAiServer;
  struct Event {
    enum class Kind { content, reasoning, tool_call, pause, raw, bytes, cut } kind;
    std::string text;
    std::string id;
    std::string name;
    int index = 0;
    std::chrono::milliseconds pause{0};
  };
  std::vector<Event> events_;
  std::chrono::milliseconds before_body_{0};
  std::optional<int> status_;
  std::string status_body_;
};

class FakeOpenAiServer {
 public:
  FakeOpenAiServer();

  // "http://127.0.0.1:<port>": chat at "/chat/completions" and
  // "/v1/chat/completions".
  std::string base_url() const { return server_.base_url(); }
  std::uint16_t port() const { return server_.port(); }

  // Replies for the chat requests in order; the last one repeats.
  void script(std::vector<FakeReply> replies);
  // Or a reply made per request from its body and its index (0 first).
  void on_chat(std::function<FakeReply(const nlohmann::json& body, std::size_t index)> make);

  // "/props" answers {"chat_template": ...}, or the given status and body.
  void set_chat_template(std::string chat_template);
  void set_props_reply(int status, std::string body);

  // The chat request bodies received so far, parsed.
  std::vector<nlohmann::json> chat_requests() const;
  bool wait_for_chat_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  http::testing::TestServer& server() { return server_; }

 private:
  http::testing::Reply answer_chat(const http::testing::ServerRequest& request);

  mutable std::mutex mutex_;
  std::vector<FakeReply> script_;
  std::function<FakeReply(const nlohmann::json&, std::size_t)> make_;
  std::vector<nlohmann::json> requests_;
  std::string chat_template_;
  std::optional<std::pair<int, std::string>> props_reply_;
  http::testing::TestServer server_;
};

}  // namespace olv::test
