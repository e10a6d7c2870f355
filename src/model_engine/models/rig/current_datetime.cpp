/*
 * Puts a line with the local date and time in front of a system prompt; the variant without a
 * moment passes the current time to the other.
 */
#include "src/model_engine/models/rig/current_datetime.h"

#include <fmt/format.h>

#include <array>

namespace olv::model_engine {

std::string with_datetime(std::string_view system_prompt, std::time_t when) {
  // Names written out here: strftime would follow the process locale, which
  // the window toolkit sets from the environment.
  static constexpr std::array<std::string_view, 7> weekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                               "Thursday", "Friday", "Saturday"};
  static constexpr std::array<std::string_view, 12> months = {"January", "February", "March",     "April",
                                                              "May",     "June",     "July",      "August",
                                                              "September", "October", "November", "December"};
  std::tm local{};
  // Fills a buffer of this call, where localtime would share a static one between threads.
  localtime_r(&when, &local);
  // tm_wday and tm_mon count from 0 and tm_year from 1900: Wednesday, 16 December 2026 arrives as
  // 3, 11 and 126.
  return fmt::format("Current date and time: {}, {:02} {} {:04} {:02}:{:02}. {}", weekdays[local.tm_wday],
                     local.tm_mday, months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                     system_prompt);
}

std::string with_current_datetime(std::string_view system_prompt) {
  return with_datetime(system_prompt, std::time(nullptr));
}

}  // namespace olv::model_engine
