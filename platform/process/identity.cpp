#include "platform/process/identity.h"

#include <fstream>
#include <sstream>
#include <string>

namespace olv::process {

namespace {

// The fields of /proc/<pid>/stat after the name, starting with the state
// (field 3). The name in parentheses may hold anything, spaces and
// parentheses too, so it ends at the last ")".
std::optional<std::string> stat_fields(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  return stat.substr(close + 1);
}

}  // namespace

std::optional<std::uint64_t> start_time(pid_t pid) {
  auto after_name = stat_fields(pid);
  if (!after_name) return std::nullopt;
  // The start time is field 22.
  std::istringstream fields(*after_name);
  std::string field;
  for (int n = 3; n < 22; ++n) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  return ticks;
}

bool main_thread_ended(pid_t pid) {
  auto after_name = stat_fields(pid);
  if (!after_name) return false;
  std::istringstream fields(*after_name);
  std::string state;
  if (!(fields >> state)) return false;
  return state == "Z" || state == "X";
}

}  // namespace olv::process
