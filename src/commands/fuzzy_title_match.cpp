#include <string>

#include <unicode/utf8.h>

#include "platform/docstore/lower.h"
#include "src/commands/chat_commands.h"

namespace olv::commands {
namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  if (!is_ascii(text)) return docstore::to_lower(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// A subsequence match on lower-cased text, character by character: "nwthr"
// finds "New thread". Titles are short, so a plain scan is enough.
bool fuzzy_title_match(std::string_view title, std::string_view search) {
  if (search.empty()) return true;
  const std::string hay = lower(title);
  const std::string needle = lower(search);
  std::size_t at = 0;
  std::int32_t i = 0;
  const auto size = static_cast<std::int32_t>(needle.size());
  while (i < size) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(needle.data(), i, size, c);
    (void)c;
    const std::string_view piece(needle.data() + start, static_cast<std::size_t>(i - start));
    const std::size_t found = hay.find(piece, at);
    if (found == std::string::npos) return false;
    at = found + piece.size();
  }
  return true;
}

}  // namespace olv::commands
