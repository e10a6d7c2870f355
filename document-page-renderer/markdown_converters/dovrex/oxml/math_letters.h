#pragma once

// Letters of equations in the alphabets Office Math styles them in (m:scr,
// m:sty) as the mathematical alphanumeric characters of Unicode: a script T
// is 𝒯, a double-struck R is ℝ, a bold x is 𝐱.

namespace olv::dovrex::oxml {

enum class Face { roman, script, fraktur, double_struck, sans_serif, monospace };

struct LetterStyle {
  Face face = Face::roman;
  bool bold = false, italic = false;
};

// `c` in the style: Latin letters, digits and Greek letters where Unicode
// has them in it, the letters it had before those alphabets among them;
// every other character, and every character of a style it lacks, as it is.
char32_t styled_letter(char32_t c, LetterStyle style);

}  // namespace olv::dovrex::oxml
