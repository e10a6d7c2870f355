/*
 * Turns the host text of a URL into one canonical string or an error code. A leading bracket
 * selects IPv6; otherwise an opaque host is only checked and percent-encoded, while a domain is
 * decoded and mapped to ASCII before it is judged. If the last label of the mapped name is
 * numeric, the host must parse as IPv4 and cannot fall back to being a name. Addresses go through
 * numbers and are written out again, so different spellings of one address give the same text.
 */
#include "platform/url/host.h"

#include <array>
#include <cstdint>
#include <optional>

#include "platform/url/idna.h"
#include "platform/url/percent_encode.h"
#include "platform/url/utf8.h"

namespace olv::url {
namespace {

using Ipv6 = std::array<std::uint16_t, 8>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }


// Percent signs are not listed, so an opaque host may carry escapes.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A percent sign is refused here because domains have been decoded by now; one that remains came
// from "%25" or from an incomplete escape.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Values past 2^32 are all equally invalid; capping keeps the arithmetic in range.
constexpr std::uint64_t kIpv4Cap = std::uint64_t{1} << 33;

// One dotted part: decimal, octal with a leading 0, or hex after 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  // Empty text is no number, but a bare "0x" is zero: the prefix is removed and the loop has
  // nothing left to read.
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    // The size test keeps a lone "0" decimal. "010" is read as "10" in base 8, which is 8, and
    // "08" fails because 8 is not below the radix.
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = radix == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kIpv4Cap) value = kIpv4Cap;
  }
  return value;
}

// Returns at least one part, so callers may use back() unchecked. "a..b" gives "a", "" and "b",
// and a trailing dot gives an empty last part. The parts are views into text.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Whether a domain's last label looks numeric, which makes it an IPv4 address
// (or an invalid one) rather than a name.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." still ends in 4. A single empty part means the
  // whole domain is empty.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    // Digits count even when they form no valid number. "09" fails as octal, but has to be caught
    // here so that it is reported as a bad IPv4 address and not accepted as a name.
    bool all_digits = true;
    for (const char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Takes one to four parts, the last of which fills all bytes the others leave free. "1.2.3" gives
// 3 + (1 << 24) + (2 << 16), which is 1.2.0.3.
std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers.back();
  // With n parts the last one has 5 - n bytes: below 2^32 when it stands alone, below 256 when it
  // is the fourth. A larger value would spill into the bytes added next.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// Fills the eight pieces from the left, with piece as the next index to write. A "::" takes up one
// index itself and stores the index after it in compress; the pieces that follow are moved to the
// end once the text is read.
std::optional<Ipv6> parse_ipv6(std::string_view text) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  const auto at_end = [&] { return p >= text.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!at_end()) {
    if (piece == 8) return std::nullopt;
    if (text[p] == ':') {
      // A second "::" would leave it open how many zeros each one stands for.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    // Reads at most four digits. A fifth is neither a dot nor a colon, so the checks below reject
    // it.
    while (length < 4 && !at_end() && hex_value(text[p]) >= 0) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(text[p]));
      ++p;
      ++length;
    }
    if (!at_end() && text[p] == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were read as hex, so step back and read them again as decimal.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (text[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at_end() || !is_digit(text[p])) return std::nullopt;
        while (!at_end() && is_digit(text[p])) {
          const auto digit = static_cast<std::uint32_t>(text[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = digit;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + digit;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 192.168 becomes 192 * 256 + 168, or c0a8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!at_end() && text[p] == ':') {
      ++p;
      // A single colon at the end is an error. "1::" passes because its second colon is handled at
      // the top of the loop.
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // "1::2" leaves 1 at index 0 and 2 at index 2, with compress at 2 and piece at 3. One swap
    // moves the 2 to index 7, and the zeros between are already there.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 with a strict comparison leaves single zeros alone and keeps the earlier of two
  // equal runs.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // Past the start, the previous piece has already written one colon. 1,0,0,0,0,0,0,1 gives
      // "1:", then ":", then "1".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    const std::uint16_t value = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (value >> shift) & 0xF;
      // Skips leading zeros, but the last digit is written regardless so that a zero piece prints
      // "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

std::expected<std::string, ErrorCode> parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_char(static_cast<unsigned char>(c))) {
      return std::unexpected(ErrorCode::invalid_domain_character);
    }
  }
  return percent_encode(input, EncodeSet::c0_control);
}

}  // namespace

std::expected<std::string, ErrorCode> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return std::unexpected(ErrorCode::invalid_ipv6_address);
    }
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(ErrorCode::invalid_ipv6_address);
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  // Decoding first means an escaped character is judged like a plain one: "ex%61mple" becomes
  // "example", and "a%2Fb" is refused for its slash.
  const std::string domain = sanitize_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ErrorCode::invalid_international_domain_name);
  // Checked after the mapping, which can turn a non-ASCII character into a forbidden ASCII one.
  for (const char c : *ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) {
      return std::unexpected(ErrorCode::invalid_domain_character);
    }
  }
  if (ends_in_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(ErrorCode::invalid_ipv4_address);
    return serialize_ipv4(*address);
  }
  return std::move(*ascii);
}

}  // namespace olv::url
