/*
 * Plays the part of a language model in tests: a test sets the public fields, hands the backend to
 * the code it checks, then reads back what was asked of it. Token counts, load results and streams
 * come from those fields, and a set error wins over the normal result. The recorded requests and
 * token-window settings sit behind one mutex and are read as copies. The public fields have no
 * lock, so set them before another thread uses the backend.
 */
#pragma once

// A backend whose answers are scripted: token counts from a function (bytes
// by default), the items of each streamed answer, failures to start or to
// load. It records every stream request.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/channel.h"
#include "src/model_engine/olv_llm.h"

namespace olv::context_summarizer::testing {

using model_engine::AnswerItem;
using model_engine::Error;
using model_engine::Result;

class ScriptedBackend : public model_engine::OlvLlm {
 public:
  // Owns its data: stream_chat gets the prompt as a view that may not outlive the call, so the
  // text is copied here.
  struct Request {
    db::chat::StoredThread thread;
    std::string prompt;
    std::optional<json::Value> options;
  };

  // Counts bytes, not characters: "né" in UTF-8 is 3 bytes, so 3 tokens. A replacement may return
  // an error instead, but must be callable, as get_token_length calls it unchecked.
  std::function<Result<std::uint32_t>(std::string_view)> count_tokens = [](std::string_view text) {
    return Result<std::uint32_t>(static_cast<std::uint32_t>(text.size()));
  };
  // What a request sends beside its messages; unset, its system prompt's
  // and prompt's count.
  std::function<Result<std::uint32_t>(const db::chat::StoredThread&, std::string_view,
                                      const std::optional<json::Value>&)>
      overhead;
  std::vector<AnswerItem> items;     // every answer streams these
  std::optional<Error> stream_error;  // the stream does not start
  std::optional<Error> load_error;
  std::optional<Error> max_token_error;
  std::optional<std::uint32_t> inferred;
  // Starts as true, so a test of loading has to clear it first.
  bool loaded = true;
  int loads = 0;
  std::optional<json::Value> load_settings;

  // Returns a copy made under the lock, so a test can go through it while another thread still
  // streams.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  bool is_loaded() const override { return loaded; }
  Result<std::uint32_t> get_token_length(std::string_view text) override { return count_tokens(text); }
  Result<std::uint32_t> get_request_overhead(const db::chat::StoredThread& thread, std::string_view prompt,
                                             const std::optional<json::Value>& options) override {
    if (overhead) return overhead(thread, prompt, options);
    return OlvLlm::get_request_overhead(thread, prompt, options);
  }
  // The settings' "tokenWindow" as a number, else 0.
  Result<std::uint32_t> get_max_token_length(const std::optional<json::Value>& settings) override {
    {
      // Recorded before the error check, so a call that fails with max_token_error is kept too.
      std::lock_guard lock(mutex_);
      max_token_settings_.push_back(settings);
    }
    if (max_token_error) return std::unexpected(*max_token_error);
    if (settings && settings->is_object()) {
      auto it = settings->find("tokenWindow");
      // {"tokenWindow": 4096} gives 4096; -1, 2.5 and "4096" fall through to 0.
      if (it != settings->end() && it->is_number_integer() && *it >= 0) return it->get<std::uint32_t>();
    }
    return 0u;
  }
  std::vector<std::optional<json::Value>> max_token_settings() const {
    std::lock_guard lock(mutex_);
    return max_token_settings_;
  }
  Result<void> load(const std::optional<json::Value>& settings) override {
    // Counted, and the settings kept, before load_error is looked at: a failed load still shows in
    // both and leaves `loaded` as it was.
    ++loads;
    load_settings = settings;
    if (load_error) return std::unexpected(*load_error);
    loaded = true;
    return {};
  }
  void unload() override { loaded = false; }
  std::vector<model_engine::LlmAttribute> get_attributes() override { return {}; }
  std::optional<std::uint32_t> get_inferred_token_length() override { return inferred; }
  model_engine::AnswerStops begin_answer() override { return {}; }
  Result<model_engine::AnswerReceiver> stream_chat(const db::chat::StoredThread& thread, std::string_view prompt,
                                                   const std::optional<json::Value>& options,
                                                   const runtime::CancellationToken&) override {
    {
      std::lock_guard lock(mutex_);
      // Recorded before stream_error is checked, so a stream that fails to start still counts as a
      // request.
      requests_.push_back({thread, std::string(prompt), options});
    }
    if (stream_error) return std::unexpected(*stream_error);
    auto [sender, receiver] = runtime::mpsc::unbounded_channel<AnswerItem>();
    // The whole answer is queued before the caller gets the receiver. The cancellation token is
    // not looked at, so cancelling does not shorten the script.
    for (const AnswerItem& item : items) (void)sender.send(item);
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(receiver);
  }
  Result<std::vector<std::string>> ocr_images(std::string_view, std::vector<model_engine::OcrImageInput>,
                                              const std::optional<json::Value>&) override {
    return std::unexpected(Error("not used"));
  }
  void stop_chat() override {}

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<std::optional<json::Value>> max_token_settings_;
};

// The JSON text of one streamed text or reasoning item.
inline AnswerItem text_item(std::string_view text) {
  // Building a JSON value rather than joining strings keeps quotes and line breaks in the text
  // escaped.
  return json::Value{{"type", "text"}, {"content", text}}.dump();
}
inline AnswerItem reasoning_item(std::string_view text) {
  return json::Value{{"type", "reasoning"}, {"content", text}}.dump();
}

}  // namespace olv::context_summarizer::testing
