/*
 * Stands in for the model and its hub in tests. ScriptedOcr installs a factory whose backends all
 * share one OcrScript: they take their answers from it and record their loads and calls in it,
 * under its mutex. OcrHub serves the two model files from memory and points the hub environment
 * variables at itself. Sleeping and waiting are done outside the script's mutex, so a test can
 * change or read the script while a load or a page call is held up.
 */
#include "src/document_ocr/testing/scripted_ocr.h"

#include <cstdlib>
#include <fstream>
#include <thread>

#include "src/document_ocr/model_assets.h"
#include "src/document_ocr/ocr_backend.h"

namespace olv::document_ocr::testing {
namespace {

namespace fs = std::filesystem;
using model_engine::OcrImageInput;
using model_engine::Result;

// Used for both the environment variable and path_of, so the addresses asked for match the paths
// served.
constexpr const char* kAccount = "ocr-test-account";

class ScriptedBackend final : public model_engine::OlvLlm {
 public:
  explicit ScriptedBackend(std::shared_ptr<OcrScript> script) : script_(std::move(script)) {}

  // Loaded only while the script's counter equals the value seen at load time. Loaded at 0, the
  // backend stops counting as loaded once the counter is 1, and a new load records 1.
  bool is_loaded() const override { return loaded_ && loaded_at_ == script_->server_ends; }
  Result<std::uint32_t> get_token_length(std::string_view text) override {
    // Counts one token per byte.
    return static_cast<std::uint32_t>(text.size());
  }
  Result<std::uint32_t> get_max_token_length(const std::optional<json::Value>&) override { return 32000u; }
  Result<void> load(const std::optional<json::Value>& settings) override {
    std::chrono::milliseconds wait;
    {
      // The load is counted before the wait and before a scripted failure, so failed loads show in
      // `loads` too.
      std::lock_guard held(script_->mutex);
      ++script_->loads;
      script_->load_settings.push_back(settings.value_or(json::Value()));
      wait = script_->load_time;
    }
    std::this_thread::sleep_for(wait);
    std::lock_guard held(script_->mutex);
    // Read after the sleep, so an error set while the load is waiting still makes it fail.
    if (script_->load_error) return std::unexpected(model_engine::Error(*script_->load_error));
    loaded_ = true;
    loaded_at_ = script_->server_ends.load();
    return {};
  }
  void unload() override { loaded_ = false; }
  std::vector<model_engine::LlmAttribute> get_attributes() override { return {model_engine::LlmAttribute::vision}; }
  std::optional<std::uint32_t> get_inferred_token_length() override { return std::nullopt; }
  model_engine::AnswerStops begin_answer() override { return {}; }
  Result<model_engine::AnswerReceiver> stream_chat(const db::chat::StoredThread&, std::string_view,
                                                   const std::optional<json::Value>&,
                                                   const runtime::CancellationToken&) override {
    return std::unexpected(model_engine::Error("not used"));
  }
  Result<std::vector<std::string>> ocr_images(std::string_view prompt, std::vector<OcrImageInput> images,
                                              const std::optional<json::Value>& options) override {
    std::shared_future<void> gate;
    {
      std::lock_guard held(script_->mutex);
      // The shared future is copied under the lock and waited on after it is released; holding the
      // lock would block a test that wants the script in the meantime.
      gate = script_->page_gate;
    }
    // A default-constructed future has no state and must not be waited on, hence the check.
    if (gate.valid()) gate.wait();
    std::lock_guard held(script_->mutex);
    // Recorded before the scripted outcomes, so failed and empty calls are listed as well. The
    // images are copied because the loop below still reads them.
    script_->calls.push_back({std::string(prompt), images, options});
    if (script_->ocr_error) return std::unexpected(model_engine::Error(*script_->ocr_error));
    if (script_->empty_answer) return std::vector<std::string>{};
    std::vector<std::string> texts;
    for (const auto& image : images) {
      // An image without a page number is treated as page 0.
      const std::uint64_t page = image.page_number.value_or(0);
      auto it = script_->page_texts.find(page);
      texts.push_back(it != script_->page_texts.end() ? it->second : "text of page " + std::to_string(page));
    }
    return texts;
  }
  void stop_chat() override {}

 private:
  std::shared_ptr<OcrScript> script_;
  std::atomic<bool> loaded_{false};
  std::atomic<int> loaded_at_{0};
};

}  // namespace

ScriptedOcr::ScriptedOcr() : script_(std::make_shared<OcrScript>()) {
  // The lambda owns a share of the script, and so does each backend, so a backend still in use
  // after ScriptedOcr is gone keeps a valid script.
  set_ocr_backend_factory([script = script_](const fs::path& weights, const fs::path& mmproj) {
    {
      std::lock_guard held(script->mutex);
      ++script->made;
      script->files.emplace_back(weights, mmproj);
    }
    return std::make_shared<ScriptedBackend>(script);
  });
}

// An empty factory brings back the local model backend, and setting it also drops a cached
// scripted one.
ScriptedOcr::~ScriptedOcr() { set_ocr_backend_factory({}); }

// The handlers capture `this` and read the strings at request time, so the hub must stay where it
// was built, and a change to `weights` or `mmproj` shows in later answers.
OcrHub::OcrHub(std::string w, std::string m) : weights(std::move(w)), mmproj(std::move(m)) {
  server.on("GET", path_of(kOcrWeightsFile), [this](const http::testing::ServerRequest& r) {
    return http::testing::Reply::content(r, weights);
  });
  server.on("GET", path_of(kOcrMmprojFile), [this](const http::testing::ServerRequest& r) {
    return http::testing::Reply::content(r, mmproj);
  });
  ::setenv("OLV_HUB_URL", server.base_url().c_str(), 1);
  ::setenv("OLV_OCR_HUB_ACCOUNT", kAccount, 1);
}

OcrHub::~OcrHub() {
  // `server` is declared before the strings and so destroyed after them; it is stopped here while
  // the bytes its handlers read still exist.
  server.stop();
  ::unsetenv("OLV_HUB_URL");
  ::unsetenv("OLV_OCR_HUB_ACCOUNT");
}

std::string OcrHub::path_of(std::string_view file) {
  return "/" + std::string(kAccount) + "/GLM-OCR-GGUF/resolve/main/" + std::string(file);
}

// Throws when the paths cannot be worked out, as there is no Result to carry the failure.
void OcrHub::place_files(const fs::path& models_folder) const {
  auto paths = required_ocr_model_paths(models_folder);
  if (!paths) throw std::runtime_error(paths.error().full());
  for (const auto& [path, bytes] : {std::pair{paths->weights, weights}, std::pair{paths->mmproj, mmproj}}) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
}

std::vector<http::testing::ServerRequest> OcrHub::requests(std::string_view method) const {
  std::vector<http::testing::ServerRequest> out;
  for (auto& r : server.requests()) {
    if (r.method == method) out.push_back(std::move(r));
  }
  return out;
}

void OcrHub::serve_weights_slowly() {
  server.on("GET", path_of(kOcrWeightsFile), [this](const http::testing::ServerRequest&) {
    http::testing::Reply reply;
    // The full length is announced up front although the bytes come in pieces.
    reply.content_length = weights.size();
    reply.stream = [this](http::testing::StreamWriter& out) {
      // Sends 256 bytes, then pauses 20 ms. A weights file of 300,000 bytes takes 1,172 pieces,
      // the last of 224 bytes, so about 23 seconds. A false from write or sleep ends the stream
      // early.
      for (std::size_t at = 0; at < weights.size(); at += 256) {
        if (!out.write(std::string_view(weights).substr(at, 256))) return;
        if (!out.sleep(std::chrono::milliseconds(20))) return;
      }
    };
    return reply;
  });
}

}  // namespace olv::document_ocr::testing
