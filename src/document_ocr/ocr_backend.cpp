#include "src/document_ocr/ocr_backend.h"

#include <mutex>
#include <utility>

#include "src/model_engine/model_engine.h"
#include "src/model_engine/models/rig/rig.h"
#include "src/utils/internal_model_registry.h"

namespace olv::document_ocr {
namespace {

namespace fs = std::filesystem;
using model_engine::OlvLlm;

struct OcrBackendCache {
  runtime::FairSharedMutex inference;  // one run at a time
  runtime::FairSharedMutex load;       // one load at a time; taken before `rig`
  runtime::FairSharedMutex rig;        // guards `backend`, held only briefly
  std::shared_ptr<OlvLlm> backend;
  std::mutex factory_mutex;
  OcrBackendFactory factory;
};

OcrBackendCache& cache() {
  static OcrBackendCache c;
  return c;
}

std::shared_ptr<OlvLlm> make_backend(const fs::path& weights, const fs::path& mmproj) {
  OcrBackendFactory factory;
  {
    std::lock_guard held(cache().factory_mutex);
    factory = cache().factory;
  }
  if (factory) return factory(weights, mmproj);
  return model_engine::Rig::local(weights.string(), mmproj.string());
}

void publish(std::string_view status) {
  utils::upsert_internal_model({std::string(kOcrModelId), "GLM-OCR", std::string(status), {"vision", "ocr"}});
}

// The cached backend when it is still loaded, marked "loaded" again.
std::shared_ptr<OlvLlm> loaded_cached() {
  std::unique_lock held(cache().rig);
  if (!cache().backend || !cache().backend->is_loaded()) return nullptr;
  publish("loaded");
  return cache().backend;
}

}  // namespace

void set_ocr_backend_factory(OcrBackendFactory factory) {
  {
    std::lock_guard held(cache().factory_mutex);
    cache().factory = std::move(factory);
  }
  std::unique_lock load(cache().load);
  std::unique_lock held(cache().rig);
  cache().backend.reset();
}

json::Value ocr_settings() {
  json::Value settings = json::Value::object();
  settings["tokenWindow"] = 32000u;
  settings["allowThinking"] = false;
  settings["disableTools"] = true;
  return settings;
}

runtime::FairSharedMutex& ocr_inference_lock() { return cache().inference; }

Result<std::shared_ptr<OlvLlm>> get_or_load_ocr_rig(const fs::path& weights, const fs::path& mmproj) {
  if (auto cached = loaded_cached()) return cached;
  std::unique_lock load(cache().load);
  if (auto cached = loaded_cached()) return cached;

  auto backend = make_backend(weights, mmproj);
  publish("loading");
  if (auto loaded = backend->load(ocr_settings()); !loaded) {
    utils::remove_internal_model(std::string(kOcrModelId));
    // The text a caller shows says what is missing or wrong: the engine's
    // own first line goes with it, its whole error after it.
    const std::string summary = model_engine::summarize_load_error(loaded.error());
    std::vector<std::string> chain{"failed to load dedicated OCR model: " + summary};
    if (loaded.error().message != summary) chain.push_back(loaded.error().message);
    chain.insert(chain.end(), loaded.error().causes.begin(), loaded.error().causes.end());
    return std::unexpected(Error::from_chain(std::move(chain)));
  }
  publish("loaded");
  std::unique_lock held(cache().rig);
  cache().backend = backend;
  return backend;
}

}  // namespace olv::document_ocr
