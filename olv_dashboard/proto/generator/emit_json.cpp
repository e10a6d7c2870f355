// Emits the JSON form of every message.
#include <fmt/format.h>

#include "olv_dashboard/proto/generator/emit.h"

namespace olv_dashboard::gen {

std::string emit_json_header(const Model&) { return std::string(kGeneratedBanner) + "#pragma once\n"; }
std::string emit_json_source(const Model&) { return kGeneratedBanner; }

}  // namespace olv_dashboard::gen
