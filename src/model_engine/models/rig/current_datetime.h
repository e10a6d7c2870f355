#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace olv::model_engine {

// "Current date and time: Wednesday, 16 December 2026 18:38. " followed by
// the system prompt, in local time with English names.
std::string with_current_datetime(std::string_view system_prompt);
// The same at a given moment.
std::string with_datetime(std::string_view system_prompt, std::time_t when);

}  // namespace olv::model_engine
