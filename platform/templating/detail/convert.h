#pragma once

#include "platform/json/node.h"
#include "platform/templating/detail/engine.h"

namespace olv::templating::detail {

// Sets every member of a JSON object as a variable of the context. Throws
// std::runtime_error for a context that is neither an object nor null, or
// that is nested deeper than the engine walks.
void set_variables(jinja::context& ctx, const json::Value& variables);
void set_variables(jinja::context& ctx, const json::Ordered& variables);

}  // namespace olv::templating::detail
