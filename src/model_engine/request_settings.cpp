/*
 * Works out the settings of a model call on one JSON value: an overlay is merged onto a base, a
 * null or unreadable text "tokenWindow" is taken out, and a missing one is filled in. The clean-up
 * has to run before the filling, because the filling looks only at whether the key exists. The
 * merge returns a new value, while the other two change their argument in place.
 */
#include "src/model_engine/request_settings.h"

#include <cstdint>
#include <optional>

#include "platform/log/log.h"
#include "src/model_engine/text.h"

namespace olv::model_engine {
namespace {

constexpr std::string_view kSettingsLog = "model_engine::request_settings";

// An optional "+", then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value * 10 + digit cannot wrap: at 1844674407370955161 a next
    // digit of 5 still fits, giving 18446744073709551615, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

json::Value merge_json_values(const json::Value& base, const json::Value& overlay) {
  if (!base.is_object() || !overlay.is_object()) return overlay;
  json::Value out = base;
  for (const auto& [key, value] : overlay.items()) {
    auto it = out.find(key);
    if (it == out.end()) {
      out[key] = value;
    } else {
      *it = merge_json_values(*it, value);
    }
  }
  return out;
}

void sanitize_token_window(json::Value& settings) {
  if (!settings.is_object()) return;
  auto it = settings.find("tokenWindow");
  if (it == settings.end()) return;
  if (it->is_null()) {
    settings.erase(it);
    return;
  }
  if (!it->is_string()) return;
  const std::string received = it->get<std::string>();
  const std::string_view trimmed = trim_unicode(received);
  if (trimmed.empty()) {
    log::error(kSettingsLog, "Received empty string tokenWindow in merged model settings. Removing invalid value.");
    settings.erase(it);
    return;
  }
  const auto number = parse_u64(trimmed);
  if (!number) {
    log::error(kSettingsLog, "Received invalid string tokenWindow {} in merged model settings. Removing invalid value.",
               debug_quote(received));
    settings.erase(it);
    return;
  }
  *it = *number;
}

void fill_token_window(json::Value& settings, OlvLlm& llm) {
  // A key of any kind counts as given, even 0 or a list, and the backend is then not asked.
  if (!settings.is_object() || settings.contains("tokenWindow")) return;
  if (auto inferred = llm.get_inferred_token_length()) {
    settings["tokenWindow"] = *inferred;
    return;
  }
  log::error(kSettingsLog, "Couldn't find inferred context window, using a fallback of {}!", kFallbackTokenWindow);
  settings["tokenWindow"] = kFallbackTokenWindow;
}

}  // namespace olv::model_engine
