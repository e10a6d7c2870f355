/*
 * Lower-cases UTF-8 text by language-neutral rules. Pure ASCII is mapped byte by byte; other text
 * goes to UTF-16, through ICU's lower-casing and back to UTF-8. Malformed input bytes become
 * U+FFFD on the way, while a failed ICU step returns the input unchanged, so callers get no error
 * signal.
 */
#include "platform/docstore/lower.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace olv::docstore {

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed, and would pass as
// ASCII.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string to_lower(std::string_view utf8) {
  if (is_ascii(utf8)) {
    // The language-neutral mapping of ASCII is plain A-Z to a-z; skip ICU's conversions.
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  if (utf8.size() > INT_MAX / 4) return std::string(utf8);  // beyond ICU's int lengths

  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_len = 0;
  // UTF-16 never needs more units than UTF-8 has bytes: "é" is 2 bytes and 1 unit, a four-byte
  // character 2 units.
  std::vector<UChar> wide(utf8.size() + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(utf8);

  // Lower-casing may lengthen the text ("İ" takes two code units); retry once with the size ICU asks for.
  std::vector<UChar> lowered(static_cast<std::size_t>(wide_len) + 16);
  status = U_ZERO_ERROR;
  // The empty locale name selects ICU's root rules, so "I" becomes "i" whatever the system's
  // language.
  int32_t lowered_len = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), wide_len, "",
                                     &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.resize(static_cast<std::size_t>(lowered_len));
    // ICU functions return at once when the status already holds a failure, so it must be cleared
    // before the retry.
    status = U_ZERO_ERROR;
    lowered_len = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), wide_len, "",
                               &status);
  }
  if (U_FAILURE(status)) return std::string(utf8);

  // Three bytes per unit are enough, as a surrogate pair needs only four for its two units; the
  // surplus is cut off below.
  std::string out(static_cast<std::size_t>(lowered_len) * 3, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lowered.data(), lowered_len, &status);
  if (U_FAILURE(status)) return std::string(utf8);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace olv::docstore
