#pragma once

// The request settings of one model call, built the same way by every
// command that talks to a model: the model's registered settings, overlaid by
// the thread's, then by the request's own options; "tokenWindow" cleaned up,
// and filled from the backend when nothing gives it.

#include "platform/json/node.h"
#include "src/model_engine/olv_llm.h"

namespace olv::model_engine {

// Two objects merge key by key, recursively; any other overlay (null, a
// number, a text, a list) replaces the base value whole.
json::Value merge_json_values(const json::Value& base, const json::Value& overlay);

// A "tokenWindow" of null is removed; a text is trimmed and becomes its
// unsigned number, or is removed (with an error-level log line) when blank or
// not a number. Numbers and other kinds stay as they are; non-objects too.
void sanitize_token_window(json::Value& settings);

// The fallback window when neither the settings nor the backend give one.
inline constexpr std::uint32_t kFallbackTokenWindow = 8192;

// An object without "tokenWindow" gets the backend's inferred window, or the
// fallback with an error-level log line. Anything else is left alone.
void fill_token_window(json::Value& settings, OlvLlm& llm);

}  // namespace olv::model_engine
