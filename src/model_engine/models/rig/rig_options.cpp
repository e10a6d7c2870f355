/*
 * Reads RigOptions from optional JSON settings by working on a copy: the token window is repaired
 * there first, so that a number given as text does not make the typed read fail and lose the other
 * settings.
 */
#include "src/model_engine/models/rig/rig_options.h"

#include "olv-model-server/src/server/types/number.h"
#include "platform/log/log.h"
#include "src/model_engine/text.h"

namespace olv::model_engine {

namespace {

constexpr std::string_view kOptionsLog = "model_engine::rig::options";

// A "tokenWindow" given as text is turned into its number, or removed.
void repair_token_window(json::Value& settings, std::string_view context) {
  if (!settings.is_object()) return;
  auto it = settings.find("tokenWindow");
  // A value that is not text stays as it is and is left for the typed read to judge.
  if (it == settings.end() || !it->is_string()) return;
  const std::string received = it->get<std::string>();
  // Surrounding blanks are dropped before parsing, so " 4096 " becomes the number 4096.
  std::string_view trimmed = trim_unicode(received);
  if (trimmed.empty()) {
    log::warn(kOptionsLog, "Invalid empty string tokenWindow received in {}. Removing field and falling back to defaults.",
              context);
    settings.erase(it);
    return;
  }
  auto number = model_server::parse_unsigned<std::uint32_t>(trimmed);
  if (!number) {
    log::warn(kOptionsLog, "Invalid string tokenWindow {} received in {}. Removing field and falling back to defaults.",
              debug_quote(received), context);
    // Only this key goes, so the other settings survive and token_window keeps its default of 0.
    settings.erase(it);
    return;
  }
  *it = *number;
}

}  // namespace

OLV_JSON_FIELDS_IO(ReasoningHistoryMode)
OLV_JSON_FIELDS_IO(RigOptions)

RigOptions RigOptions::from_json(const std::optional<json::Value>& settings, std::string_view context) {
  if (!settings) return {};
  json::Value value = *settings;
  repair_token_window(value, context);
  auto read = json::read<RigOptions>(value);
  if (!read) {
    // One unreadable field costs the whole object: the valid fields beside it fall back to
    // defaults as well.
    log::warn(kOptionsLog, "Failed to parse RigOptions in {}: {}. Payload: {}. Falling back to defaults.", context,
              read.error().message(), json::dump(value));
    return {};
  }
  return std::move(*read);
}

}  // namespace olv::model_engine
