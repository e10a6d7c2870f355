// Preparation of one chat request: the system prompt as a template, tagged
// documents, and the date texts the template gets.

#include <array>
#include <chrono>
#include <limits>
#include <set>

#include "olv-objects/src/builtin_tools.h"
#include "platform/json/format.h"
#include "platform/log/log.h"
#include "platform/templating/environment.h"
#include "src/commands/stream_chat_command.h"
#include "src/utils/detect_language.h"

namespace olv::commands {

OLV_JSON_FIELDS_IO(DocumentRetrievalSettings)
OLV_JSON_FIELDS_IO(DocumentInfo)

std::expected<std::string, std::string> parse_jinja_template(std::string_view prompt, std::string_view current_date,
                                                             std::string_view language,
                                                             const std::vector<DocumentInfo>& documents,
                                                             std::string_view conversation_started_date,
                                                             const json::Value* extension_context) {
  // A prompt without both markers is returned untouched, which also spares it template errors. The
  // test looks for the double braces alone, so a prompt whose only template syntax is {% %} blocks
  // is sent as written.
  if (prompt.find("{{") == std::string_view::npos || prompt.find("}}") == std::string_view::npos) {
    return std::string(prompt);
  }
  templating::Environment env;
  if (auto added = env.add_template("system_prompt", prompt); !added) {
    return std::unexpected("jinja template error: " + added.error().message);
  }
  auto tmpl = env.get_template("system_prompt");
  if (!tmpl) return std::unexpected("jinja template error: " + tmpl.error().message);

  json::Value vars = json::Value::object();
  vars["current_date"] = current_date;
  vars["detected_language"] = language;
  json::Value docs = json::Value::array();
  for (const auto& d : documents) docs.push_back(json::to_value(d));
  vars["documents"] = std::move(docs);
  vars["conversation_started_date"] = conversation_started_date;
  // Extension fields are reachable both as extension.name and directly as name. They are copied
  // last, so a field called "documents" or "current_date" replaces the value set above.
  if (extension_context && extension_context->is_object()) {
    vars["extension"] = *extension_context;
    for (auto it = extension_context->begin(); it != extension_context->end(); ++it) vars[it.key()] = it.value();
  }
  auto rendered = tmpl->render(vars);
  if (!rendered) return std::unexpected("jinja render error: " + rendered.error().message);
  return std::move(*rendered);
}

// A missing or malformed list gives an empty object, while an empty list gives an explicit false
// for every tool. With tools a and b defined and the list ["a", "x"], the result is {a: true, b:
// false}; the unknown x is ignored because only defined tools are walked.
json::Value builtin_tool_switches(const std::optional<json::Value>& extra_options) {
  json::Value switches = json::Value::object();
  if (!extra_options || !extra_options->is_object()) return switches;
  auto accessible = extra_options->find("accessibleBuiltinTools");
  if (accessible == extra_options->end() || !accessible->is_array()) return switches;
  // The views point into the strings of extra_options, which outlives this set.
  std::set<std::string_view> allowed;
  for (const auto& item : *accessible) {
    if (item.is_string()) allowed.insert(item.get_ref<const std::string&>());
  }
  for (const auto& def : objects::get_builtin_tool_definitions()) {
    switches[std::string(def.id)] = allowed.contains(def.id);
  }
  return switches;
}

json::Value chat_request_settings(const json::Value& registered, const json::Value& thread_model_settings,
                                  const std::optional<json::Value>& extra_options, const json::Value& tool_switches) {
  json::Value settings = model_engine::merge_json_values(registered, thread_model_settings);
  if (extra_options) settings = model_engine::merge_json_values(settings, *extra_options);
  // Runs after the last merge, so it sees the token window whichever layer supplied it.
  model_engine::sanitize_token_window(settings);
  // Set last, so the switches replace any "enabledBuiltinTools" that came in with the merged
  // layers.
  if (settings.is_object()) settings["enabledBuiltinTools"] = tool_switches;
  return settings;
}

// Keeps the order of the settings, not of the thread. With thread files [a, b] and tagged files
// [b, c, b] the result is [b]: c is not in the thread, and the second b is refused by the insert
// into taken.
std::vector<std::string> validated_tagged_files(const db::chat::StoredThread& thread,
                                                const std::optional<DocumentRetrievalSettings>& settings) {
  std::vector<std::string> out;
  if (!settings || settings->tagged_files.empty()) return out;
  const std::set<std::string_view> files(thread.files.begin(), thread.files.end());
  std::set<std::string_view> taken;
  for (const auto& name : settings->tagged_files) {
    if (files.contains(name) && taken.insert(name).second) out.push_back(name);
  }
  return out;
}

std::vector<std::string> extra_option_tagged_files(const db::chat::StoredThread& thread,
                                                   const std::optional<json::Value>& options) {
  if (!options || !options->is_object()) return {};
  auto snapshot = options->find("datasetSnapshot");
  if (snapshot == options->end() || !snapshot->is_object()) return {};
  std::string name;
  // The path wins over the name. A path of another type than string counts as absent and falls
  // through to the name; with neither, no document is selected.
  if (auto path = snapshot->find("documentPath"); path != snapshot->end() && path->is_string()) {
    name = path->get<std::string>();
  } else if (auto doc = snapshot->find("documentName"); doc != snapshot->end() && doc->is_string()) {
    name = doc->get<std::string>();
  } else {
    return {};
  }
  // Checked against the thread's files, and kept when that drops it: a
  // snapshot's document need not be attached to the thread.
  auto validated = validated_tagged_files(thread, DocumentRetrievalSettings{0, {name}});
  if (validated.empty()) validated.push_back(std::move(name));
  return validated;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that a leap day is the last day of its year; January and February
  // belong to the year before.
  y -= m <= 2;
  // Floors the division for negative years, where plain division would round toward zero: year -1
  // gives (-1 - 399) / 400 = -1, not 0. This keeps yoe within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day zero from 1 March of year 0 to 1
  // January 1970. That date runs as year 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on an era's final
  // day: 146096 gives 145999 / 365 = 399, where 146000 would give 400 and leave the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index counted from March, 0 to 11. Day 306 of the year gives 1532 / 153 = 10, which
  // becomes January, and the year is then raised by one to undo the March start.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Begins with Thursday because day 0, 1 January 1970, was one; the day count modulo 7 is the
// index.
constexpr std::array<std::string_view, 7> kWeekdays = {"Thursday", "Friday", "Saturday", "Sunday",
                                                       "Monday",   "Tuesday", "Wednesday"};
constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};

}  // namespace

// Formats in UTC, without seconds: 0 gives "Thursday, 01 January 1970 00:00". Times outside the
// years -262144 to 262143 give no text, and callers must supply their own.
std::optional<std::string> format_chat_date(std::int64_t unix_seconds) {
  static const std::int64_t min_seconds = days_from_civil(-262144, 1, 1) * 86400;
  static const std::int64_t max_seconds = days_from_civil(262143, 12, 31) * 86400 + 86399;
  if (unix_seconds < min_seconds || unix_seconds > max_seconds) return std::nullopt;
  std::int64_t days = unix_seconds / 86400;
  std::int64_t rest = unix_seconds % 86400;
  // Division rounds toward zero, so a time before 1970 needs a borrowed day. For -1, days 0 and
  // rest -1 become day -1 and 86399, which is 23:59 on 31 December 1969.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  // The second modulo keeps the index non-negative: day -1 gives 6, Wednesday.
  const auto weekday = kWeekdays[static_cast<std::size_t>(((days % 7) + 7) % 7)];
  // Years outside 0..9999 carry a sign, as four-digit fields cannot hold them.
  std::string year_text = std::to_string(year < 0 ? -year : year);
  // Padding comes before the sign, so the sign is not counted among the four digits: 5 becomes
  // "0005", -5 "-0005" and 12345 "+12345".
  if (year_text.size() < 4) year_text.insert(0, 4 - year_text.size(), '0');
  if (year < 0) {
    year_text.insert(0, "-");
  } else if (year > 9999) {
    year_text.insert(0, "+");
  }
  char clock[8];
  std::snprintf(clock, sizeof clock, "%02d:%02d", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60));
  char day_text[4];
  std::snprintf(day_text, sizeof day_text, "%02u", day);
  std::string out;
  out.append(weekday).append(", ").append(day_text).append(" ").append(kMonths[month - 1]).append(" ");
  out.append(year_text).append(" ").append(clock);
  return out;
}

namespace {

std::string date_or_unknown(std::uint64_t unix_seconds) {
  // Tested before the cast, since a larger value would turn negative and be shown as a date before
  // 1970.
  if (unix_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return "Unknown";
  return format_chat_date(static_cast<std::int64_t>(unix_seconds)).value_or("Unknown");
}

std::string now_date() {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return format_chat_date(seconds).value_or("Unknown");
}

}  // namespace

std::string conversation_language(const db::chat::StoredThread& thread, std::string_view prompt) {
  // The first message decides, so the language stays the same as a thread grows; the prompt counts
  // only while the thread has no messages.
  const std::string source =
      thread.messages.empty() ? std::string(prompt) : db::chat::get_message_string(thread.messages.front(), false);
  return std::string(utils::language_name(utils::detect_language(source)));
}

std::string request_system_prompt(const db::chat::StoredThread& thread, std::string_view language,
                                  const std::vector<DocumentInfo>& documents, const json::Value* extension_context) {
  auto rendered = parse_jinja_template(thread.settings.system_prompt, now_date(), language, documents,
                                       date_or_unknown(thread.timestamp_created), extension_context);
  if (rendered) return std::move(*rendered);
  // A broken template does not stop the chat: the error is logged and the prompt goes out
  // unrendered, with its braces still in it.
  log::error("commands::stream_chat_command", "Failed to parse system prompt template: {}", rendered.error());
  return thread.settings.system_prompt;
}

}  // namespace olv::commands
