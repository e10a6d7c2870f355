/*
 * Plays a scripted chat server for tests. A FakeReply gathers events in call order; answer_chat
 * records each request, picks a reply under the mutex, and sends it as a plain status, one whole
 * JSON answer or an event stream. The mutex guards the recorded requests, the script and the
 * template settings, so a test can change or read them while the server runs.
 */
#include "tools/fake_openai/fake_openai.h"

#include <thread>

namespace olv::test {

namespace {

using nlohmann::json;

// A chunk the way llama-server frames one.
json chunk(json delta, json finish_reason = nullptr) {
  // The finish reason defaults to null, which marks a chunk with more to follow; the streaming
  // code passes a real reason just once, at the end.
  return {{"choices", json::array({{{"finish_reason", std::move(finish_reason)}, {"index", 0}, {"delta", std::move(delta)}}})},
          {"created", 1700000000},
          {"id", "chatcmpl-fake"},
          {"model", "fake"},
          {"system_fingerprint", "fake"},
          {"object", "chat.completion.chunk"}};
}

std::string event(const json& data) { return "data: " + data.dump() + "\n\n"; }

}  // namespace

FakeReply& FakeReply::content(std::string text) {
  events_.push_back({Event::Kind::content, std::move(text)});
  return *this;
}

FakeReply& FakeReply::reasoning(std::string text) {
  events_.push_back({Event::Kind::reasoning, std::move(text)});
  return *this;
}

// The arguments travel in the event's text field. `index` is sent in streams only, where it tells
// a reader which call a fragment belongs to.
FakeReply& FakeReply::tool_call(std::string id, std::string name, std::string arguments, int index) {
  Event e{Event::Kind::tool_call, std::move(arguments)};
  e.id = std::move(id);
  e.name = std::move(name);
  e.index = index;
  events_.push_back(std::move(e));
  return *this;
}

FakeReply& FakeReply::pause(std::chrono::milliseconds duration) {
  Event e{Event::Kind::pause};
  e.pause = duration;
  events_.push_back(std::move(e));
  return *this;
}

// Kept apart from the events because it delays even the opening role chunk, which goes out before
// the first event.
FakeReply& FakeReply::pause_before_body(std::chrono::milliseconds duration) {
  before_body_ = duration;
  return *this;
}

FakeReply& FakeReply::raw(std::string data) {
  events_.push_back({Event::Kind::raw, std::move(data)});
  return *this;
}

FakeReply& FakeReply::bytes(std::string text) {
  events_.push_back({Event::Kind::bytes, std::move(text)});
  return *this;
}

FakeReply& FakeReply::cut() {
  events_.push_back({Event::Kind::cut});
  return *this;
}

// A reply with a status is sent with this body as it stands, streaming or not; events added to it
// are ignored.
FakeReply FakeReply::status(int code, std::string body) {
  FakeReply r;
  r.status_ = code;
  r.status_body_ = std::move(body);
  return r;
}

// Builds the answer for a request without streaming. Content and reasoning pieces are joined in
// order; pauses, raw data, bytes and cuts have no effect here.
nlohmann::json FakeReply::whole() const {
  std::string text;
  std::string reasoning;
  json calls = json::array();
  for (const auto& e : events_) {
    if (e.kind == Event::Kind::content) text += e.text;
    if (e.kind == Event::Kind::reasoning) reasoning += e.text;
    if (e.kind == Event::Kind::tool_call) {
      calls.push_back({{"id", e.id}, {"type", "function"}, {"function", {{"name", e.name}, {"arguments", e.text}}}});
    }
  }
  json message = {{"role", "assistant"}, {"content", text}};
  if (!reasoning.empty()) message["reasoning_content"] = reasoning;
  if (!calls.empty()) message["tool_calls"] = calls;
  return {{"choices", json::array({{{"finish_reason", calls.empty() ? "stop" : "tool_calls"},
                                    {"index", 0},
                                    {"message", message}}})},
          {"created", 1700000000},
          {"id", "chatcmpl-fake"},
          {"model", "fake"},
          {"object", "chat.completion"},
          {"usage", {{"completion_tokens", 1}, {"prompt_tokens", 1}, {"total_tokens", 2}}}};
}

FakeOpenAiServer::FakeOpenAiServer() {
  auto chat = [this](const http::testing::ServerRequest& r) { return answer_chat(r); };
  server_.on("POST", "/chat/completions", chat);
  server_.on("POST", "/v1/chat/completions", chat);
  server_.on("GET", "/props", [this](const http::testing::ServerRequest&) {
    std::lock_guard lock(mutex_);
    // A reply set by set_props_reply wins over the template until set_chat_template clears it.
    if (props_reply_) return http::testing::Reply::text(props_reply_->second, props_reply_->first, "application/json");
    return http::testing::Reply::text(json{{"chat_template", chat_template_}}.dump(), 200, "application/json");
  });
  server_.on("GET", "/health", [](const http::testing::ServerRequest&) {
    return http::testing::Reply::text(R"({"status":"ok"})", 200, "application/json");
  });
}

void FakeOpenAiServer::script(std::vector<FakeReply> replies) {
  std::lock_guard lock(mutex_);
  script_ = std::move(replies);
  // Dropping the callback is needed because answer_chat prefers it to the script.
  make_ = nullptr;
}

void FakeOpenAiServer::on_chat(std::function<FakeReply(const nlohmann::json&, std::size_t)> make) {
  std::lock_guard lock(mutex_);
  // An existing script is kept but unused while a callback is set; an empty function brings it
  // back.
  make_ = std::move(make);
}

void FakeOpenAiServer::set_chat_template(std::string chat_template) {
  std::lock_guard lock(mutex_);
  chat_template_ = std::move(chat_template);
  props_reply_.reset();
}

void FakeOpenAiServer::set_props_reply(int status, std::string body) {
  std::lock_guard lock(mutex_);
  props_reply_ = {status, std::move(body)};
}

std::vector<nlohmann::json> FakeOpenAiServer::chat_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeOpenAiServer::wait_for_chat_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count is tested before the clock, so a count already reached succeeds even with a zero
  // timeout. The mutex is free during the sleep, so requests can still be recorded.
  while (chat_requests().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

http::testing::Reply FakeOpenAiServer::answer_chat(const http::testing::ServerRequest& request) {
  // Parsing without exceptions turns a malformed body into a discarded value. It is still recorded
  // and counted, and gets an answer without streaming.
  json body = json::parse(request.body, nullptr, false);
  FakeReply reply;
  {
    std::lock_guard lock(mutex_);
    // The position counts all chat requests so far, and setting a new script does not reset it:
    // after one request, a fresh script starts at its second reply.
    std::size_t index = requests_.size();
    requests_.push_back(body);
    if (make_) {
      // The callback runs with the mutex held, so it must not call this server's own methods that
      // lock it, or it would deadlock.
      reply = make_(body, index);
    } else if (!script_.empty()) {
      // Once the script runs out, its last reply repeats: with two replies, requests 0, 1, 2 get
      // replies 0, 1, 1. With no script and no callback, the default reply has empty text.
      reply = script_[std::min(index, script_.size() - 1)];
    }
  }
  if (reply.status_) return http::testing::Reply::text(reply.status_body_, *reply.status_, "application/json");
  const bool stream = body.is_object() && body.value("stream", false);
  if (!stream) return http::testing::Reply::text(reply.whole().dump(), 200, "application/json");

  http::testing::Reply r;
  r.headers.add("Content-Type", "text/event-stream");
  // The reply moves into the closure because the stream is written after this function has
  // returned.
  r.stream = [reply = std::move(reply)](http::testing::StreamWriter& out) {
    using Kind = FakeReply::Event::Kind;
    bool any_call = false;
    // A false from sleep or write ends the stream at once, here and below.
    if (reply.before_body_.count() && !out.sleep(reply.before_body_)) return;
    if (!out.write(event(chunk({{"role", "assistant"}, {"content", nullptr}})))) return;
    for (const auto& e : reply.events_) {
      bool ok = true;
      switch (e.kind) {
        case Kind::content: ok = out.write(event(chunk({{"content", e.text}}))); break;
        case Kind::reasoning: ok = out.write(event(chunk({{"reasoning_content", e.text}}))); break;
        case Kind::tool_call: {
          any_call = true;
          // Arguments go out in two fragments so that readers have to join them: {"a":1} has 7
          // characters and splits into {"a and ":1}. Only the first fragment carries id and name;
          // the index ties the second to it.
          const std::size_t half = e.text.size() / 2;
          json first = {{"index", e.index},
                        {"id", e.id},
                        {"type", "function"},
                        {"function", {{"name", e.name}, {"arguments", e.text.substr(0, half)}}}};
          json second = {{"index", e.index}, {"function", {{"arguments", e.text.substr(half)}}}};
          ok = out.write(event(chunk({{"tool_calls", json::array({first})}}))) &&
               out.write(event(chunk({{"tool_calls", json::array({second})}})));
          break;
        }
        case Kind::pause: ok = out.sleep(e.pause); break;
        // The text is framed as an event but not checked, so it may be invalid JSON; the bytes
        // case leaves out even the framing.
        case Kind::raw: ok = out.write("data: " + e.text + "\n\n"); break;
        case Kind::bytes: ok = out.write(e.text); break;
        // Returns without the finish chunk, usage or [DONE], as a connection lost midway would
        // look.
        case Kind::cut: return;
      }
      if (!ok) return;
    }
    if (!out.write(event(chunk(json::object(), any_call ? "tool_calls" : "stop")))) return;
    // The usage chunk has an empty choices array, so a reader must not assume a first choice in
    // each chunk.
    json usage = {{"choices", json::array()},
                  {"created", 1700000000},
                  {"id", "chatcmpl-fake"},
                  {"model", "fake"},
                  {"system_fingerprint", "fake"},
                  {"object", "chat.completion.chunk"},
                  {"usage", {{"completion_tokens", 1}, {"prompt_tokens", 1}, {"total_tokens", 2}}}};
    if (!out.write(event(usage))) return;
    out.write("data: [DONE]\n\n");
  };
  return r;
}

}  // namespace olv::test
