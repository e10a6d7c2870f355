#pragma once

#include "platform/templating/detail/engine.h"

namespace olv::templating::detail {

// The engine lexes with the settings chat templates are written for
// (trim_blocks and lstrip_blocks on). This rebuilds every text token from the
// source with Jinja's defaults instead: text is kept as written except next to
// a tag that trims with "-" ({%- -%} {{- -}} {#- -#}).
void use_default_whitespace(jinja::lexer_result& lexed);

}  // namespace olv::templating::detail
