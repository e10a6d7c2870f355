/*
 * Turns the level directives in the environment into a filter and hands out named spdlog loggers
 * that write through one shared sink. The options, the sink and the loggers already created live
 * in a single State, which get() and init() use under its mutex. get() creates a logger from the
 * current options. init() replaces options and sink, then updates the loggers already handed out,
 * so callers may hold one from before init().
 */
#include "platform/log/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace olv::log {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view spaces = " \t\r\n";
  auto first = s.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(spaces);
  return s.substr(first, last - first + 1);
}

// Ignores case but not blanks, so callers trim first. Empty or unknown text gives nullopt, which
// parse_filter takes as a directive to skip.
std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 0x7F have where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "trace" || lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error" || lower == "err") return spdlog::level::err;
  if (lower == "critical") return spdlog::level::critical;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last byte needed is at i + extra, so a sequence cut off by the end of the text is
    // rejected before s[i + k] is read.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static constexpr std::uint32_t min_for_length[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values past U+10FFFF. The bytes C0 80, for example,
    // decode to 0 with one extra byte, below the minimum of 0x80.
    if (cp < min_for_length[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Upper-case level name padded to five columns, so messages line up.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = " INFO"; break;
      case spdlog::level::warn: name = " WARN"; break;
      // Critical has no name of its own and prints as ERROR.
      default: name = "ERROR"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a custom flag when it compiles a pattern, so the formatter works with copies.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

using Sink = spdlog::sinks::sink;

std::shared_ptr<Sink> make_sink(bool color, bool to_stderr = false) {
  // With always, colour codes are written even when the output is a pipe or a file.
  const auto mode = color ? spdlog::color_mode::always : spdlog::color_mode::never;
  std::shared_ptr<Sink> sink;
  if (to_stderr) {
    sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
  } else {
    sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(mode);
  }
  // UTC makes the literal Z in the pattern true. The flag is added before set_pattern, which looks
  // custom flags up while compiling.
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // Time stamp, level, target, message; no thread or source location.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  sink->set_formatter(std::move(formatter));
  return sink;
}

struct State {
  std::mutex mutex;
  Options options = options_from_environment();
  // Reads options, so it must stay declared after it: members are initialized in declaration
  // order.
  std::shared_ptr<Sink> sink = make_sink(options.color);
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Logging before init() behaves as after it: the environment decides.
// Never destroyed: a task still running while the program exits may log.
State& state() {
  static State* s = new State;
  return *s;
}

}  // namespace

Level Filter::level_for(std::string_view logger) const {
  auto it = per_logger.find(logger);
  return it == per_logger.end() ? default_level : it->second;
}

Filter parse_filter(std::string_view directives) {
  Filter filter;
  while (!directives.empty()) {
    auto comma = directives.find(',');
    // Without a comma the count is npos, so the whole remainder is the last directive.
    std::string_view directive = directives.substr(0, comma);
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);

    // Splits at the first '='. "db = warn , debug" gives db the level warn, then makes debug the
    // default.
    auto eq = directive.find('=');
    std::string_view name = eq == std::string_view::npos ? std::string_view{} : trim(directive.substr(0, eq));
    auto level = parse_level(trim(eq == std::string_view::npos ? directive : directive.substr(eq + 1)));
    if (!level) continue;
    if (eq == std::string_view::npos) {
      filter.default_level = *level;
    } else if (!name.empty()) {
      // A later directive for the same name wins. One with an empty name, such as "=debug", is
      // dropped and does not change the default.
      filter.per_logger.insert_or_assign(std::string(name), *level);
    }
  }
  return filter;
}

Options options_from_environment() {
  Options options;
  if (const char* filter = std::getenv("SPDLOG_LEVEL")) options.filter = parse_filter(filter);
  const char* no_color = std::getenv("NO_COLOR");
  // Only emptiness and encoding count, so NO_COLOR=0 also turns colour off.
  options.color = no_color == nullptr || *no_color == '\0' || !valid_utf8(no_color);
  return options;
}

void init() { init(options_from_environment()); }

void init(const Options& options) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.options = options;
  s.sink = make_sink(options.color, options.to_stderr);
  for (auto& [name, logger] : s.loggers) {
    // Callers keep their shared_ptr; the logger behind it is changed in place.
    logger->sinks() = {s.sink};
    logger->set_level(options.filter.level_for(name));
  }
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  // Built directly, the logger is not in spdlog's own registry, so spdlog::get does not find it.
  auto logger = std::make_shared<spdlog::logger>(std::string(target), s.sink);
  logger->set_level(s.options.filter.level_for(target));
  s.loggers.emplace(std::string(target), logger);
  return logger;
}

}  // namespace olv::log
