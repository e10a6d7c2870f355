#pragma once

#include <optional>
#include <string_view>

namespace olv::model_server {

// The standard reason phrase of an HTTP status ("No Content" for 204).
std::optional<std::string_view> reason_phrase(int status);

}  // namespace olv::model_server
