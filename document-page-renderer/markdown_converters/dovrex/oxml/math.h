#pragma once

// An Office Math equation (m:oMath) as one line of text: its characters in
// reading order, its structures written with the operators of the linear
// form equations are typed in: fractions "a/b", scripts "x_i^2", radicals
// "√x", n-ary operators "∑_(i=1)^n▒x", functions "cos⁡x", delimiters, accents,
// limits, arrays "█(a@b)" and matrices "■(a&b@c&d)". An operand that is more
// than one letter, number or bracketed group is put in brackets.

#include <pugixml.hpp>

#include <string>

namespace olv::dovrex::oxml {

struct MathText {
  std::string text;
  // The w:rPr of the equation's first run (in document order) that has one:
  // it names the equation's font. Empty when no run has one.
  pugi::xml_node run_properties;
};

// Structures nest at most this deep; what lies deeper is read as its plain
// text.
inline constexpr int kMaxMathDepth = 64;

MathText math_text(pugi::xml_node o_math);

}  // namespace olv::dovrex::oxml
