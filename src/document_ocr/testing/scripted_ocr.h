#pragma once

// Page reading without the real model (its weights cannot be fetched in
// tests): a scripted backend installed as the process's OCR backend maker,
// and a loopback model hub serving the two model files.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/testing/server.h"
#include "src/model_engine/olv_llm.h"

namespace olv::document_ocr::testing {

struct OcrCall {
  std::string prompt;
  std::vector<model_engine::OcrImageInput> images;
  std::optional<json::Value> options;
};

// What every backend made while it is installed does; read and set under
// `mutex` once runs may be going.
struct OcrScript {
  mutable std::mutex mutex;
  std::map<std::uint64_t, std::string> page_texts;  // by page; else "text of page N"
  std::optional<std::string> ocr_error;             // every page call fails with it
  bool empty_answer = false;                        // every page call answers no text
  std::optional<std::string> load_error;
  std::chrono::milliseconds load_time{0};
  // When valid, every page call waits for it first (outside the lock).
  std::shared_future<void> page_gate;
  // Raising it ends every loaded backend's "server" (is_loaded turns false).
  std::atomic<int> server_ends{0};

  int made = 0;
  int loads = 0;
  std::vector<json::Value> load_settings;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files;  // weights, projector
  std::vector<OcrCall> calls;

  std::vector<OcrCall> take_calls() {
    std::lock_guard held(mutex);
    return std::exchange(calls, {});
  }
};

// Installs the script as the OCR backend maker (dropping a cached backend);
// uninstalls it when destroyed.
class ScriptedOcr {
 public:
  ScriptedOcr();
  ~ScriptedOcr();
  ScriptedOcr(const ScriptedOcr&) = delete;
  ScriptedOcr& operator=(const ScriptedOcr&) = delete;

  OcrScript& script() { return *script_; }

 private:
  std::shared_ptr<OcrScript> script_;
};

// A model hub on 127.0.0.1 serving the two OCR files under one account, with
// OLV_HUB_URL and OLV_OCR_HUB_ACCOUNT pointed at it while it lives.
class OcrHub {
 public:
  OcrHub(std::string weights = std::string(4096, 'w'), std::string mmproj = std::string(1024, 'p'));
  ~OcrHub();

  // "/<account>/GLM-OCR-GGUF/resolve/main/<file>"
  static std::string path_of(std::string_view file);
  // Writes both files as the hub has them to where the pipeline looks for
  // them under `models_folder`.
  void place_files(const std::filesystem::path& models_folder) const;
  // Requests of one method ("HEAD", "GET") in arrival order.
  std::vector<http::testing::ServerRequest> requests(std::string_view method) const;

  // The weights' GET sends its bytes slowly, until the transfer is stopped.
  void serve_weights_slowly();

  http::testing::TestServer server;
  std::string weights;
  std::string mmproj;
};

}  // namespace olv::document_ocr::testing
