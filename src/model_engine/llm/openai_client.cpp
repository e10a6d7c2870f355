/*
 * Talks to an OpenAI-compatible chat endpoint, streamed or in one piece. A request is turned into
 * a JSON body and posted. For a streamed reply, the HTTP chunks go to a ReplyReader, which splits
 * them into events, puts tool calls together from their pieces and hands text, reasoning and whole
 * calls to the sink. The caller must run finish() after the last chunk, since the last open call
 * is handed over there. Stops, reply errors and transport errors are kept apart so that the first
 * cause is the one reported.
 */
#include "src/model_engine/llm/openai_client.h"

#include <map>

#include "platform/http/body_limit.h"
#include "platform/http/client.h"
#include "platform/http/sse.h"
#include "platform/http/status_text.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "platform/log/log.h"

namespace olv::model_engine::llm {

namespace {

constexpr std::string_view kClientLog = "model_engine::llm::openai";

std::string_view mime_type(const std::optional<db::rig::ImageMediaType>& type) {
  if (!type) return "";
  switch (*type) {
    case db::rig::ImageMediaType::jpeg: return "image/jpeg";
    case db::rig::ImageMediaType::png: return "image/png";
    case db::rig::ImageMediaType::gif: return "image/gif";
    case db::rig::ImageMediaType::webp: return "image/webp";
  }
  return "";
}

std::string_view detail_text(db::rig::ImageDetail detail) {
  switch (detail) {
    case db::rig::ImageDetail::low: return "low";
    case db::rig::ImageDetail::high: return "high";
    case db::rig::ImageDetail::automatic: return "auto";
  }
  return "auto";
}

json::Ordered text_part(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

// The image travels inside the request as a data URL; its data is taken to be base64 already. A
// PNG starts "data:image/png;base64,".
json::Ordered image_part(const Image& image) {
  std::string url = "data:";
  url.append(mime_type(image.media_type)).append(";base64,").append(image.data);
  return {{"type", "image_url"}, {"image_url", {{"url", std::move(url)}, {"detail", detail_text(image.detail)}}}};
}

// A single text goes as a plain string, anything else as a list of parts.
json::Ordered content_of(const std::vector<json::Ordered>& parts) {
  // One text "hi" becomes "hi"; a text with an image, or an image alone, becomes an array of typed
  // parts.
  if (parts.size() == 1 && parts[0]["type"] == "text") return parts[0]["text"];
  return json::Ordered(parts);
}

// One message can become several. Tool results are written at once as "tool" messages, while text
// and images are gathered into a single "user" message after them; a message of results alone adds
// no "user" message.
void append_message(json::Ordered& messages, const Message& message) {
  if (const auto* user = std::get_if<UserMessage>(&message)) {
    std::vector<json::Ordered> parts;
    for (const auto& item : user->content) {
      if (const auto* text = std::get_if<Text>(&item)) {
        parts.push_back(text_part(text->text));
      } else if (const auto* image = std::get_if<Image>(&item)) {
        parts.push_back(image_part(*image));
      } else {
        const auto& result = std::get<ToolResult>(item);
        messages.push_back({{"role", "tool"}, {"tool_call_id", result.id}, {"content", result.text}});
      }
    }
    if (!parts.empty()) messages.push_back({{"role", "user"}, {"content", content_of(parts)}});
    return;
  }
  const auto& assistant = std::get<AssistantMessage>(message);
  std::vector<json::Ordered> parts;
  json::Ordered calls = json::Ordered::array();
  for (const auto& item : assistant.content) {
    if (const auto* text = std::get_if<Text>(&item)) {
      parts.push_back(text_part(text->text));
    } else {
      const auto& call = std::get<ToolCall>(item);
      // The API carries a call's arguments as a string of JSON text, not as a nested object, hence
      // the dump.
      calls.push_back({{"id", call.id},
                       {"type", "function"},
                       {"function", {{"name", call.name}, {"arguments", json::dump(call.arguments)}}}});
    }
  }
  json::Ordered out = {{"role", "assistant"}};
  // A message that holds calls alone still gets the "content" key, as null.
  out["content"] = parts.empty() ? json::Ordered(nullptr) : content_of(parts);
  if (!calls.empty()) out["tool_calls"] = std::move(calls);
  messages.push_back(std::move(out));
}

// A count that is missing, negative or not an integer reads as 0: both -1 and 12.5 give 0.
std::uint64_t count_of(const json::Value& usage, const char* key) {
  auto it = usage.find(key);
  return it != usage.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0 ? it->get<std::uint64_t>() : 0;
}

Usage read_usage(const json::Value& usage) {
  return {count_of(usage, "prompt_tokens"), count_of(usage, "completion_tokens"), count_of(usage, "total_tokens")};
}

// Accepts the shapes servers use for an error: an object with a "message", a bare string, or
// anything else, which is shown as its JSON.
std::string provider_error_text(const json::Value& error) {
  if (error.is_object()) {
    if (auto m = error.find("message"); m != error.end() && m->is_string()) {
      return http::peer_error_text(m->get_ref<const std::string&>());
    }
  }
  if (error.is_string()) return http::peer_error_text(error.get_ref<const std::string&>());
  return http::peer_error_text(json::dump(error));
}

// One tool call being put together from its deltas.
struct PartialCall {
  std::string id;
  std::string name;
  std::string arguments;
};

// Reads the events of one streamed reply.
class ReplyReader {
 public:
  // The sink is held by reference and must outlive the reader.
  explicit ReplyReader(const ReplySink& sink) : sink_(sink), sse_(kMaxStreamEvent) {}

  // False when the sink asked to stop or the server reported an error.
  bool feed(std::string_view bytes) {
    // Bytes after "[DONE]" are ignored but still count as success, so the transfer is not reported
    // as stopped.
    if (done_) return true;
    for (auto& event : sse_.feed(bytes)) {
      if (done_) return true;
      if (!handle(std::move(event.data))) return false;
    }
    // Looked at after the loop, so the events completed before the oversized one have already been
    // delivered.
    if (sse_.too_large()) {
      error_ = "CompletionError: ResponseError: a stream event is larger than 16 MiB";
      return false;
    }
    return true;
  }

  // The calls still open at the end of the reply. A reply that gave nothing
  // (no text, reasoning or call: an HTML page, a body it cannot read) fails,
  // and so does one that ends before its end: without "[DONE]" and without a
  // finish_reason, or inside an event. Its open calls are never run then.
  bool finish() {
    // A finish_reason is enough without "[DONE]", as some servers leave the latter out, provided
    // no half event is left in the parser. A cut reply that gave nothing passes on to the "empty"
    // error below.
    const bool cut = !done_ && (!finish_reason_ || sse_.pending());
    if (cut && (delivered_ || !calls_.empty())) {
      error_ = sse_.pending() ? "CompletionError: ResponseError: the stream ended inside an event"
                              : "CompletionError: ResponseError: the stream ended without a finish_reason or [DONE]";
      return false;
    }
    // Nothing follows that could show the last call to be complete, so it is handed over here. The
    // sink may run a tool during this.
    if (!complete_calls_except(std::nullopt)) return false;
    if (!delivered_) {
      error_ = "CompletionError: ResponseError: Response contained no message or tool call (empty)";
      return false;
    }
    return true;
  }

  const std::optional<std::string>& error() const { return error_; }
  bool tool_call_error() const { return tool_call_error_; }
  bool stopped() const { return stopped_; }
  const Usage& usage() const { return usage_; }

 private:
  // Reads one event. True means go on, also for events that carry nothing of use; false means that
  // error_ is set or the sink has stopped.
  bool handle(std::string data) {
    if (data == "[DONE]") {
      done_ = true;
      return true;
    }
    // Parses without exceptions: bad JSON gives a discarded value, and the event is skipped rather
    // than failing the reply.
    json::Value chunk = json::Value::parse(data, nullptr, false);
    if (chunk.is_discarded() || !chunk.is_object()) {
      log::debug(kClientLog, "Skipping a stream event that is not a JSON object: {}", data);
      return true;
    }
    if (auto e = chunk.find("error"); e != chunk.end()) {
      error_ = "CompletionError: ProviderError: " + provider_error_text(*e);
      return false;
    }
    // Read before the choices, because the event that carries the usage has an empty "choices"
    // list and returns just below. A later usage replaces an earlier one.
    if (auto u = chunk.find("usage"); u != chunk.end() && u->is_object()) usage_ = read_usage(*u);
    auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty()) return true;
    auto& choice = (*choices)[0];
    // Just noted, not acted on: the usage event comes after it, and finish() needs it to tell a
    // whole reply from a cut one.
    if (auto f = choice.find("finish_reason"); f != choice.end() && f->is_string()) finish_reason_ = true;
    auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object()) return true;
    if (auto r = delta->find("reasoning_content"); r != delta->end() && r->is_string() && !r->get_ref<const std::string&>().empty()) {
      // Reasoning or text after a tool call shows that the call is complete, so it is handed over
      // first and the sink sees things in the order the model wrote them.
      if (!complete_calls_except(std::nullopt)) return false;
      if (!deliver(ReasoningDelta{std::move(r->get_ref<std::string&>())})) return false;
    }
    if (auto c = delta->find("content"); c != delta->end() && c->is_string() && !c->get_ref<const std::string&>().empty()) {
      if (!complete_calls_except(std::nullopt)) return false;
      if (!deliver(TextDelta{std::move(c->get_ref<std::string&>())})) return false;
    }
    if (auto t = delta->find("tool_calls"); t != delta->end() && t->is_array()) {
      for (auto& d : *t) {
        if (!add_tool_delta(d)) return false;
      }
    }
    return true;
  }

  // Marks the reply as non-empty and tells a stop by the sink, stopped_, apart from an error,
  // which would set error_.
  bool deliver(ReplyEvent event) {
    delivered_ = true;
    if (sink_(std::move(event))) return true;
    stopped_ = true;
    return false;
  }

  // Hands over, in index order, every open call but the one still arriving.
  bool complete_calls_except(std::optional<std::uint64_t> open) {
    for (auto it = calls_.begin(); it != calls_.end();) {
      if (open && it->first == *open) {
        ++it;
        continue;
      }
      // Taken out of the map before the sink sees it, so a call is handed over once even if the
      // sink then stops the reply.
      PartialCall call = std::move(it->second);
      it = calls_.erase(it);
      if (!deliver(ToolCall{std::move(call.id), std::move(call.name), read_arguments(call.arguments)})) return false;
    }
    return true;
  }

  // Adds one piece to the call at its index. Pieces with index 0, 0, 1 build call 0 twice over,
  // then hand it over as soon as index 1 appears; call 1 stays open until something else follows
  // or the reply ends. A piece without an index belongs to call 0.
  bool add_tool_delta(const json::Value& d) {
    std::uint64_t index = 0;
    if (auto i = d.find("index"); i != d.end() && i->is_number_integer()) index = i->get<std::uint64_t>();
    if (!complete_calls_except(index)) return false;
    // Counts calls begun, not calls open, since finished ones leave the map. The 128th call is
    // accepted and the 129th refused.
    if (!calls_.contains(index) && ++calls_begun_ > kMaxToolCallsPerReply)
      return refuse_calls("a reply holds more than 128 tool calls");
    auto& call = calls_[index];
    // The id is replaced, while name and arguments are appended to: an id arrives whole, and later
    // pieces may carry it empty or leave it out.
    if (auto id = d.find("id"); id != d.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
      call.id = id->get<std::string>();
    }
    auto f = d.find("function");
    if (f == d.end() || !f->is_object()) return true;
    if (auto n = f->find("name"); n != f->end() && n->is_string()) call.name += n->get<std::string>();
    if (auto a = f->find("arguments"); a != f->end() && a->is_string()) {
      const auto& piece = a->get_ref<const std::string&>();
      // Compared by subtraction before appending. The arguments never exceed the limit, so the
      // difference cannot wrap below zero, and an oversized piece is not copied.
      if (piece.size() > kMaxToolArguments - call.arguments.size())
        return refuse_calls("the arguments of a tool call are larger than 1 MiB");
      call.arguments += piece;
    }
    if (call.name.size() > kMaxToolArguments) return refuse_calls("the name of a tool call is larger than 1 MiB");
    return true;
  }

  // Sets a flag beside the error so that stream() can mark the failure as one of tool calls, which
  // the multi-turn loop offers to its hook before passing it on as an error.
  bool refuse_calls(std::string why) {
    error_ = std::move(why);
    tool_call_error_ = true;
    return false;
  }

  const ReplySink& sink_;
  http::SseParser sse_;
  // Holds at most one call between pieces, as a piece for another index first hands over the rest.
  std::map<std::uint64_t, PartialCall> calls_;
  Usage usage_;
  std::optional<std::string> error_;
  bool tool_call_error_ = false;
  bool stopped_ = false;
  bool done_ = false;
  bool finish_reason_ = false;
  // Whether the sink was given anything at all; a reply that ends without it is an error.
  bool delivered_ = false;
  std::size_t calls_begun_ = 0;
};

http::Request post_request(const std::string& url, const std::string& api_key, std::string body,
                           const http::Request::Silence& silence, const runtime::CancellationToken& token) {
  auto request = http::Request::post(url, std::move(body), "application/json");
  // Without a key the header is left out altogether, for servers that need none.
  if (!api_key.empty()) request.with_header("Authorization", "Bearer " + api_key);
  request.with_cancel(cancel_check(token));
  request.with_silence(silence);
  return request;
}

// A server that went silent is worded apart from the other connection failures.
std::string transport_failure(const http::Error& error) {
  if (error.kind == http::ErrorKind::silent) {
    return "CompletionError: ResponseError: the endpoint went silent: " + error.message;
  }
  return "CompletionError: HttpError: " + error.message;
}

}  // namespace

json::Ordered tool_definitions_json(const std::vector<ToolDefinition>& tools) {
  json::Ordered out = json::Ordered::array();
  for (const auto& t : tools) {
    out.push_back({{"type", "function"},
                   {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}}}});
  }
  return out;
}

// Cannot fail: text that is not JSON is kept as a JSON string. A broken {"q": is therefore still
// passed to the tool, which can report it to the model.
json::Value read_arguments(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::string(text);
  return std::move(*v);
}

OpenAiClient::OpenAiClient(std::string base_url, std::string api_key, http::Request::Silence silence)
    : base_url_(std::move(base_url)), api_key_(std::move(api_key)), silence_(silence) {}

// Drops trailing slashes first, so a base ending in "/v1" or "/v1//" gives "/v1/chat/completions"
// either way.
std::string OpenAiClient::endpoint() const {
  std::string_view base = base_url_;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/chat/completions";
}

json::Ordered OpenAiClient::request_body(const CompletionRequest& request, bool stream) {
  json::Ordered body = json::Ordered::object();
  body["model"] = request.model;
  json::Ordered messages = json::Ordered::array();
  // The system prompt goes ahead of the conversation.
  if (request.preamble) messages.push_back({{"role", "system"}, {"content", *request.preamble}});
  for (const auto& m : request.messages) append_message(messages, m);
  body["messages"] = std::move(messages);
  if (request.temperature) body["temperature"] = *request.temperature;
  if (!request.tools.empty()) body["tools"] = tool_definitions_json(request.tools);
  // Applied after the fields above, so an extra parameter of the same name replaces them: a
  // "temperature" here wins over the request's own. Anything but an object is ignored.
  if (request.additional_params && request.additional_params->is_object()) {
    for (const auto& [key, value] : request.additional_params->items()) body[key] = value;
  }
  // Set last, so extra parameters cannot turn streaming off under a caller that reads events.
  // Usage has to be asked for, or a streamed reply may carry none.
  if (stream) {
    body["stream"] = true;
    body["stream_options"] = {{"include_usage", true}};
  }
  return body;
}

// Posts the request and feeds the reply to the reader as it arrives, so the sink, and any tool it
// runs, is called from within this function. The order of the checks after the transfer decides
// which cause is reported.
std::expected<Usage, StreamFailure> OpenAiClient::stream(const CompletionRequest& request, const ReplySink& sink,
                                                         const runtime::CancellationToken& token) const {
  ReplyReader reader(sink);
  int status = 0;
  std::string error_body;
  bool error_body_cut = false;
  http::StreamHandlers handlers;
  // The head comes before the body, so on_chunk knows from the status whether it is reading events
  // or an error text.
  handlers.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    return true;
  };
  handlers.on_chunk = [&](std::string_view bytes) {
    if (status < 200 || status > 299) {
      // The start tells what went wrong; one byte past the bound shows there
      // was more, which is not read.
      const std::size_t room = http::kMaxPeerErrorText + 1 - error_body.size();
      error_body.append(bytes.substr(0, room));
      error_body_cut = error_body.size() > http::kMaxPeerErrorText;
      return !error_body_cut;
    }
    return reader.feed(bytes);
  };
  auto head = http::Client().stream(
      post_request(endpoint(), api_key_, json::dump(request_body(request, true)), silence_, token), handlers);
  // First, because a sink that stops or a cancelled token also breaks off the transfer, which
  // would otherwise look like a failure.
  if (reader.stopped() || token.is_cancelled()) return std::unexpected(StreamFailure{true, {}});
  // Before the transport's result: when the reader refuses a chunk it ends the transfer itself,
  // and its own error says why.
  if (reader.error()) return std::unexpected(StreamFailure{false, *reader.error(), reader.tool_call_error()});
  // A body cut at the bound was ended by on_chunk, so a failed transfer is expected then and the
  // status below is reported instead.
  if (!error_body_cut && !head) return std::unexpected(StreamFailure{false, transport_failure(head.error())});
  if (status < 200 || status > 299) {
    return std::unexpected(StreamFailure{
        false, "CompletionError: ProviderError: " + http::status_text(status) + ": " + http::peer_error_text(error_body)});
  }
  // Reached with a 2xx status and a transfer that ended normally. finish() can call the sink once
  // more, so a stop has to be looked for again; otherwise its failure has set an error.
  if (!reader.finish()) {
    if (reader.stopped() || token.is_cancelled()) return std::unexpected(StreamFailure{true, {}});
    return std::unexpected(StreamFailure{false, *reader.error()});
  }
  if (token.is_cancelled()) return std::unexpected(StreamFailure{true, {}});
  return reader.usage();
}

// Asks for the whole reply at once and returns the text of its first choice. The body is bounded
// by kMaxReplyBody.
std::expected<std::string, std::string> OpenAiClient::complete(const CompletionRequest& request,
                                                               const runtime::CancellationToken& token) const {
  auto response = http::send_at_most(
      http::Client(), post_request(endpoint(), api_key_, json::dump(request_body(request, false)), silence_, token),
      kMaxReplyBody);
  if (!response) return std::unexpected(transport_failure(response.error()));
  if (!response->ok()) {
    return std::unexpected("CompletionError: ProviderError: " + http::status_text(response->status) + ": " +
                           http::peer_error_text(response->body));
  }
  json::Value reply = json::Value::parse(response->body, nullptr, false);
  if (reply.is_discarded()) return std::unexpected("CompletionError: JsonError: the reply is not JSON");
  // Some servers report an error in the body of a successful status, so this is looked for before
  // the choices.
  if (auto e = reply.find("error"); e != reply.end()) {
    return std::unexpected("CompletionError: ProviderError: " + provider_error_text(*e));
  }
  auto choices = reply.find("choices");
  if (choices != reply.end() && choices->is_array() && !choices->empty()) {
    const auto& choice = (*choices)[0];
    if (auto m = choice.find("message"); m != choice.end() && m->is_object()) {
      // A null or missing content, as in a reply made of tool calls alone, falls through to the
      // error below; an empty string is returned as it is.
      if (auto c = m->find("content"); c != m->end() && c->is_string()) return c->get<std::string>();
    }
  }
  return std::unexpected(
      std::string("CompletionError: ResponseError: Response contained no message or tool call (empty)"));
}

}  // namespace olv::model_engine::llm
