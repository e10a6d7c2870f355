#pragma once

// URL parameters: a string that parses as an absolute URL. Reading one
// elsewhere (a JSON string) fails with the URL parser's reason, e.g.
// "invalid value: string \"x\", expected relative URL without a base".

#include "platform/json/read.h"
#include "platform/url/url.h"

namespace olv::url {

json::Status read_json(json::Node n, Url& out);
// Its name in the command table's type metadata.
constexpr std::string_view json_type_name(const Url*) { return "URL"; }

}  // namespace olv::url
