#pragma once

#include <cstddef>
#include <string_view>

#include "platform/json/error.h"
#include "platform/json/node.h"

namespace olv::json {

// parse() building at most `max_values` values (each scalar, array and object
// counts one): a peer's text of many tiny values cannot cost many times its
// own size. Past the bound it fails with "too many values".
Result<Value> parse_at_most(std::string_view text, std::size_t max_values);

}  // namespace olv::json
