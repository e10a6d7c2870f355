#pragma once

// The loaded page-reading model: one per process, loaded on first use with
// the OCR settings, kept until the process ends and replaced only when it
// stopped being loaded. It is listed in the internal model registry as
// "glm-ocr", never among the chat models.

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/json/node.h"
#include "platform/runtime/rw_lock.h"
#include "src/document_ocr/error.h"
#include "src/model_engine/olv_llm.h"

namespace olv::document_ocr {

inline constexpr std::string_view kOcrModelId = "glm-ocr";

// Makes a backend that is not loaded yet for the weights and projector files.
using OcrBackendFactory = std::function<std::shared_ptr<model_engine::OlvLlm>(const std::filesystem::path& weights,
                                                                              const std::filesystem::path& mmproj)>;

// The backend maker of the process: a local model-engine backend by default.
// Replacing it also forgets a cached backend (tests put a scripted model here;
// the real model cannot be fetched in them).
void set_ocr_backend_factory(OcrBackendFactory factory);

// {"tokenWindow":32000,"allowThinking":false,"disableTools":true}: the load
// settings and the options of every page call.
json::Value ocr_settings();

// One OCR run (model load and page loop) at a time in the process; held by
// the caller for the whole run.
runtime::FairSharedMutex& ocr_inference_lock();

// The cached backend while it is loaded, else a newly made and loaded one
// (one load at a time). A failed load removes "glm-ocr" from the registry and
// fails with "failed to load dedicated OCR model: " and the first line of the
// engine's error, the whole of which follows.
Result<std::shared_ptr<model_engine::OlvLlm>> get_or_load_ocr_rig(const std::filesystem::path& weights,
                                                                  const std::filesystem::path& mmproj);

}  // namespace olv::document_ocr
