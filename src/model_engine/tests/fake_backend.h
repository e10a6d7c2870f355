/*
 * Stands in for a model backend in tests: public fields choose how long a load takes and whether
 * it blocks or fails, and counters tell what was called. Loading and unloading share atomic
 * counters and a flag, so they may run on different threads; the plain fields are not guarded and
 * have to be set before a load starts. Chat streaming and OCR only return an error.
 */
#pragma once

// A backend that does nothing but count calls and load as told.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "src/model_engine/olv_llm.h"

namespace olv::model_engine::testing {

class FakeBackend : public OlvLlm {
 public:
  std::chrono::milliseconds load_time{0};
  std::shared_future<void> load_gate;  // when set, a load waits for it
  std::optional<Error> load_error;
  std::vector<LlmAttribute> attributes;

  std::atomic<int> loads{0};
  std::atomic<int> unloads{0};
  std::atomic<bool> loaded{false};

  bool is_loaded() const override { return loaded; }
  Result<std::uint32_t> get_token_length(std::string_view text) override { return static_cast<std::uint32_t>(text.size()); }
  Result<std::uint32_t> get_max_token_length(const std::optional<json::Value>&) override { return 0u; }
  Result<void> load(const std::optional<json::Value>&) override {
    // Counted on entry, so a test can poll the counter to learn that a load is under way before it
    // unloads.
    ++loads;
    const int unloads_seen = unloads;
    std::this_thread::sleep_for(load_time);
    if (load_gate.valid()) load_gate.wait();
    // Checked before the unload count, so a load set to fail reports this error even when an
    // unload came meanwhile.
    if (load_error) return std::unexpected(*load_error);
    // An unload meanwhile overtakes the load, as the real backend's does.
    if (unloads != unloads_seen) return std::unexpected(Error(std::string(kUnloadedWhileLoading)));
    loaded = true;
    return {};
  }
  void unload() override {
    ++unloads;
    loaded = false;
  }
  std::vector<LlmAttribute> get_attributes() override { return attributes; }
  std::optional<std::uint32_t> get_inferred_token_length() override { return std::nullopt; }
  model_engine::AnswerStops begin_answer() override { return {}; }
  Result<AnswerReceiver> stream_chat(const db::chat::StoredThread&, std::string_view,
                                     const std::optional<json::Value>&, const runtime::CancellationToken&) override {
    return std::unexpected(Error("not used"));
  }
  Result<std::vector<std::string>> ocr_images(std::string_view, std::vector<OcrImageInput>,
                                              const std::optional<json::Value>&) override {
    return std::unexpected(Error("not used"));
  }
  void stop_chat() override {}
};

}  // namespace olv::model_engine::testing
