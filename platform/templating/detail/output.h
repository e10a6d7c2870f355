#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "platform/templating/detail/engine.h"

namespace olv::templating::detail {

// Escapes text for HTML as Jinja's escape does: & < > " '.
std::string escape_html(std::string_view text);

// Fits a parsed program to Jinja's output rules:
// - every {{ }} writes its value as Jinja prints it (None as "None", a float
//   in its shortest form, a list or mapping in Python's notation);
// - the filters "escape"/"e" and "safe" give text marked safe (the engine's
//   input mark on string parts carries it through concatenation and filters);
// - with autoescape, template text is marked safe and every {{ }} escapes the
//   parts of its value that are not.
// text_positions are the source positions of the template's text tokens: they
// tell template text apart from string literals inside {{ }}.
void prepare_output(jinja::program& program, const std::set<std::size_t>& text_positions,
                    bool autoescape);

}  // namespace olv::templating::detail
