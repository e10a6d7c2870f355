#pragma once

#include <string>

#include "platform/templating/detail/engine.h"

namespace olv::templating::detail {

// Some parser failures come without a place in the source ("Unexpected token
// type" for a block left open, "Unknown statement: endif" ...). This finds the
// place: an unbalanced block tag, or the one tag that does not parse on its
// own, and returns the message with its line, column and a source excerpt.
// A message that already shows its place is returned as it is.
std::string locate_syntax_error(const jinja::lexer_result& lexed, const std::string& message);

}  // namespace olv::templating::detail
