#pragma once

// References in the XML parts of a package. A document type may declare
// entities of its own; they are never expanded: a reference to one reads as
// nothing (a few of them could otherwise swell a part past any budget), and
// the text around it stays.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>
#include <string_view>

namespace olv::dovrex::oxml {

// Whether `ref`, the text between '&' and ';', names an entity: XML's Name,
// ASCII strictly, any other byte taken as a letter.
inline bool is_entity_name(std::string_view ref) {
  if (ref.empty()) return false;
  const auto first = static_cast<unsigned char>(ref[0]);
  if (first < 0x80 && !std::isalpha(first) && first != '_' && first != ':') return false;
  return std::all_of(ref.begin() + 1, ref.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// One of XML's five: amp, lt, gt, quot, apos.
inline bool is_predefined_entity(std::string_view ref) {
  return ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos";
}

// Where a declaration such as DOCTYPE ends (the offset past its '>'), read
// from `from`, just after its "<!": its internal subset may hold '>' inside
// brackets, and brackets, quotes or '>' inside quoted values and comments.
// None when the text ends first.
inline std::optional<std::size_t> declaration_end(std::string_view text, std::size_t from) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (depth > 0 && text.substr(i).starts_with("<!--")) {
      const std::size_t end = text.find("-->", i + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 2;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth <= 0) {
      return i + 1;
    }
  }
  return std::nullopt;
}

}  // namespace olv::dovrex::oxml
