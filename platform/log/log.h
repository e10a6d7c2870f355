#pragma once

// Process-wide logging to standard output.
//
//   olv::log::init();                                  // once, first thing in main
//   olv::log::info("extensions::dashboard_sync", "installed {}", id);
//   auto lg = olv::log::get("db");  lg->debug("opened {}", path);
//
// SPDLOG_LEVEL selects what passes: comma-separated directives "level" (every
// logger) or "name=level" (one logger, by exact name). Unset or without a
// usable directive, only errors pass. NO_COLOR set to a non-empty value
// removes every colour escape code.

#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace olv::log {

using Level = spdlog::level::level_enum;

struct Filter {
  Level default_level = spdlog::level::err;
  std::map<std::string, Level, std::less<>> per_logger;

  Level level_for(std::string_view logger) const;
};

// Directives that do not parse are skipped. Debug is the most detailed level
// the program logs at, so "trace" is read as debug.
Filter parse_filter(std::string_view directives);

struct Options {
  Filter filter;
  bool color = true;
  // Standard error instead of standard output: for tools whose standard
  // output carries their answers.
  bool to_stderr = false;
};

// Reads SPDLOG_LEVEL and NO_COLOR.
Options options_from_environment();

// Installs the standard-output sink and the filter; loggers obtained before
// are switched over too.
void init();
void init(const Options& options);

// The logger of one target (module); created on first use.
std::shared_ptr<spdlog::logger> get(std::string_view target);

template <typename... Args>
void debug(std::string_view target, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  get(target)->debug(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  get(target)->info(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  get(target)->warn(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void error(std::string_view target, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  get(target)->error(fmt, std::forward<Args>(args)...);
}

}  // namespace olv::log
