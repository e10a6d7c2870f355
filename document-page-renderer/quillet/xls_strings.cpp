/*
 * Decodes the text of legacy workbook records into UTF-8. Strings handles a string lying whole in
 * one buffer, while ContinuedStrings walks a list of record bodies with one cursor, the block
 * index and the offset in it, which every read moves forward. Both hand BIFF8 characters to
 * append_chars, which does no bounds checks, so the callers first limit the count to the bytes at
 * hand.
 */
#include "document-page-renderer/quillet/xls_strings.h"

#include <algorithm>

#include "document-page-renderer/quillet/workbook.h"
#include "document-page-renderer/quillet/xls_records.h"
#include "platform/json/detail/utf8.h"
#include "platform/url/utf8.h"

namespace quillet::sheets::biff {
namespace {

// Characters of a BIFF8 string: one byte each (high bytes zero) or UTF-16LE.
void append_chars(std::string& out, const unsigned char* p, std::size_t count, bool wide) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t cp = wide ? u16(p + 2 * i) : p[i];
    if (wide && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count) {
      std::uint32_t lo = u16(p + 2 * (i + 1));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    // A surrogate left unpaired has no UTF-8 form, so it becomes the replacement character.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    olv::json::detail::append_utf8(out, cp);
  }
}

}  // namespace

std::optional<std::string> Strings::read(const unsigned char* p, std::size_t n, std::size_t count) const {
  if (!biff8) {
    if (count > n) return std::nullopt;
    std::string_view bytes(reinterpret_cast<const char*>(p), count);
    if (olv::url::is_ascii(bytes)) return std::string(bytes);
    if (auto text = olv::url::decode_charset(bytes, charset)) return text;
    // Text that does not decode in the declared code page is tried as CP1252, then kept as
    // sanitized bytes, so undecodable text alone never gives nullopt here.
    return olv::url::decode_charset(bytes, "CP1252").value_or(olv::url::sanitize_utf8(bytes));
  }
  if (n < 1) return std::nullopt;
  bool wide = p[0] & 1;
  // Dividing the room avoids overflow in the count: with n = 10, wide text may have at most 4
  // characters.
  if (count > (n - 1) / (wide ? 2 : 1)) return std::nullopt;
  std::string text;
  append_chars(text, p + 1, count, wide);
  return text;
}

std::optional<std::string> Strings::counted(const unsigned char* p, std::size_t n, int length_bytes) const {
  if (n < static_cast<std::size_t>(length_bytes)) return std::nullopt;
  std::size_t count = length_bytes == 1 ? p[0] : u16(p);
  return read(p + length_bytes, n - length_bytes, count);
}

std::string charset_of(std::uint16_t codepage) {
  switch (codepage) {
    case 367: return "ASCII";
    case 10000:
    case 32768: return "MACINTOSH";
    case 32769: return "CP1252";
    default: return "CP" + std::to_string(codepage);
  }
}

bool ContinuedStrings::table(std::vector<std::string>& out) {
  if (!take(8)) return false;
  std::uint32_t unique = read_u32(tmp_ + 4);
  for (std::uint32_t i = 0; i < unique; ++i) {
    if (!take(3)) return false;
    // Both values are copied out now because the next take overwrites tmp_.
    std::size_t chars = u16(tmp_);
    unsigned char flags = tmp_[2];
    std::size_t runs = 0, ext = 0;
    if (flags & 0x08) {
      if (!take(2)) return false;
      runs = u16(tmp_);
    }
    if (flags & 0x04) {
      if (!take(4)) return false;
      ext = read_u32(tmp_);
    }
    auto text = string_of(chars, flags);
    // Formatting runs (4 bytes each) and the extension follow the characters: 2 runs and 10
    // extension bytes skip 18, reaching the next string.
    if (!text || !skip(runs * 4 + ext)) return false;
    out.push_back(std::move(*text));
  }
  return true;
}

std::optional<std::string> ContinuedStrings::one() {
  if (!take(3)) return std::nullopt;
  return string_of(u16(tmp_), tmp_[2]);
}

// The characters of a string whose option byte was read; a run cut at a
// record's end goes on after the next record's own option byte.
std::optional<std::string> ContinuedStrings::string_of(std::size_t chars, unsigned char flags) {
  std::string text;
  bool wide = flags & 0x01;
  while (chars > 0) {
    // Checked only while characters remain, since a string ending exactly at a block's end has no
    // further option byte. The new byte may switch the width mid-string.
    if (at_block_end()) {
      if (!next_block() || !take(1)) return std::nullopt;
      wide = tmp_[0] & 0x01;
    }
    std::size_t avail = (blocks_[b_].size() - off_) / (wide ? 2 : 1);
    std::size_t n = std::min(chars, avail);
    // One odd byte left for wide text gives no whole character; without this stop the loop would
    // never end.
    if (n == 0) return std::nullopt;
    append_chars(text, bytes(blocks_[b_]) + off_, n, wide);
    off_ += n * (wide ? 2 : 1);
    chars -= n;
  }
  return text;
}

bool ContinuedStrings::next_block() {
  if (b_ + 1 >= blocks_.size()) return false;
  ++b_;
  off_ = 0;
  return true;
}

// Gathers bytes singly, so a field may straddle blocks; n must not exceed the 8 bytes of tmp_.
bool ContinuedStrings::take(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    while (at_block_end())
      if (!next_block()) return false;
    tmp_[i] = static_cast<unsigned char>(blocks_[b_][off_++]);
  }
  return true;
}

bool ContinuedStrings::skip(std::size_t n) {
  while (n > 0) {
    while (at_block_end())
      if (!next_block()) return false;
    std::size_t k = std::min(n, blocks_[b_].size() - off_);
    off_ += k;
    n -= k;
  }
  return true;
}

}  // namespace quillet::sheets::biff
