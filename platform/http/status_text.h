#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace olv::http {

// The standard reason phrase of an HTTP status ("No Content" for 204).
std::optional<std::string_view> reason_phrase(int status);

// The status as a line shows it: "404 Not Found", or
// "599 <unknown status code>" when the status has no standard phrase.
std::string status_text(int status);

}  // namespace olv::http
