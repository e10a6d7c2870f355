#include "document-page-renderer/markdown_converters/dovrex/oxml/math_letters.h"

#include <utility>

namespace olv::dovrex::oxml {
namespace {

// Where each style's letters, Greek letters and digits begin among the
// mathematical alphanumeric symbols; 0 where Unicode has no such alphabet,
// and those characters stay as written.
char32_t latin_start(LetterStyle s) {
  switch (s.face) {
    case Face::roman: return s.bold ? (s.italic ? 0x1D468 : 0x1D400) : (s.italic ? 0x1D434 : 0);
    case Face::script: return s.bold ? 0x1D4D0 : 0x1D49C;
    case Face::fraktur: return s.bold ? 0x1D56C : 0x1D504;
    case Face::double_struck: return 0x1D538;
    case Face::sans_serif: return s.bold ? (s.italic ? 0x1D63C : 0x1D5D4) : (s.italic ? 0x1D608 : 0x1D5A0);
    case Face::monospace: return 0x1D670;
  }
  return 0;
}

char32_t greek_start(LetterStyle s) {
  if (s.face == Face::roman) return s.bold ? (s.italic ? 0x1D71C : 0x1D6A8) : (s.italic ? 0x1D6E2 : 0);
  if (s.face == Face::sans_serif && s.bold) return s.italic ? 0x1D790 : 0x1D756;
  return 0;
}

char32_t digit_start(LetterStyle s) {
  switch (s.face) {
    case Face::roman: return s.bold && !s.italic ? 0x1D7CE : 0;
    case Face::double_struck: return 0x1D7D8;
    case Face::sans_serif: return s.italic ? 0 : (s.bold ? 0x1D7EC : 0x1D7E2);
    case Face::monospace: return 0x1D7F6;
    default: return 0;
  }
}

// A Greek letter's place in the alphabets above: the capitals with the
// capital theta symbol after rho, nabla, the small letters, then the
// partial differential and the symbol forms of epsilon, theta, kappa, phi,
// rho and pi. -1 for other characters.
int greek_place(char32_t c) {
  if (c >= 0x391 && c <= 0x3A1) return static_cast<int>(c - 0x391);
  if (c == 0x3F4) return 17;
  if (c >= 0x3A3 && c <= 0x3A9) return static_cast<int>(c - 0x3A3) + 18;
  if (c == 0x2207) return 25;
  if (c >= 0x3B1 && c <= 0x3C9) return static_cast<int>(c - 0x3B1) + 26;
  constexpr char32_t kSymbols[] = {0x2202, 0x3F5, 0x3D1, 0x3F0, 0x3D5, 0x3F1, 0x3D6};
  for (int i = 0; i < 7; ++i)
    if (c == kSymbols[i]) return 51 + i;
  return -1;
}

// Letters that were in Unicode before their alphabets: their places there
// are left empty, and these stand for them.
char32_t letterlike(char32_t c) {
  constexpr std::pair<char32_t, char32_t> kEarlier[] = {
      {0x1D455, 0x210E},                                                        // italic h
      {0x1D49D, 0x212C}, {0x1D4A0, 0x2130}, {0x1D4A1, 0x2131}, {0x1D4A3, 0x210B},  // script B E F H
      {0x1D4A4, 0x2110}, {0x1D4A7, 0x2112}, {0x1D4A8, 0x2133}, {0x1D4AD, 0x211B},  // script I L M R
      {0x1D4BA, 0x212F}, {0x1D4BC, 0x210A}, {0x1D4C4, 0x2134},                     // script e g o
      {0x1D506, 0x212D}, {0x1D50B, 0x210C}, {0x1D50C, 0x2111}, {0x1D515, 0x211C},  // fraktur C H I R
      {0x1D51D, 0x2128},                                                        // fraktur Z
      {0x1D53A, 0x2102}, {0x1D53F, 0x210D}, {0x1D545, 0x2115}, {0x1D547, 0x2119},  // double-struck C H N P
      {0x1D548, 0x211A}, {0x1D549, 0x211D}, {0x1D551, 0x2124},                     // double-struck Q R Z
  };
  for (const auto& [place, earlier] : kEarlier)
    if (c == place) return earlier;
  return c;
}

}  // namespace

char32_t styled_letter(char32_t c, LetterStyle s) {
  if (c >= 'A' && c <= 'Z' && latin_start(s)) return letterlike(latin_start(s) + (c - 'A'));
  if (c >= 'a' && c <= 'z' && latin_start(s)) return letterlike(latin_start(s) + 26 + (c - 'a'));
  if (c >= '0' && c <= '9' && digit_start(s)) return digit_start(s) + (c - '0');
  if (const int g = greek_place(c); g >= 0 && greek_start(s)) return greek_start(s) + static_cast<char32_t>(g);
  if (s.face == Face::double_struck) {
    // The double-struck Greek letters Unicode has.
    constexpr std::pair<char32_t, char32_t> kGreek[] = {{0x393, 0x213E}, {0x3A0, 0x213F}, {0x3B3, 0x213D}, {0x3C0, 0x213C}};
    for (const auto& [letter, double_struck] : kGreek)
      if (c == letter) return double_struck;
  }
  const bool roman = s.face == Face::roman;
  if (roman && s.italic && !s.bold && (c == 0x131 || c == 0x237)) return c == 0x131 ? 0x1D6A4 : 0x1D6A5;  // dotless i, j
  if (roman && s.bold && !s.italic && (c == 0x3DC || c == 0x3DD)) return c + (0x1D7CA - 0x3DC);           // digamma
  return c;
}

}  // namespace olv::dovrex::oxml
