#pragma once

// References in the XML parts of a package. A document type may declare
// entities of its own; they are never expanded: a reference to one reads as
// nothing (a few of them could otherwise swell a part past any budget), and
// the text around it stays.

#include <algorithm>
#include <cctype>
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

}  // namespace olv::dovrex::oxml
