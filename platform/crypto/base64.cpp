/*
 * Converts between bytes and padded base64 text, three bytes to four symbols, taking whole groups
 * first and then a shorter tail. Decoding checks symbols, length and padding before it builds any
 * output, so its loops can look symbols up unchecked; only the spare bits of the last symbol are
 * tested later.
 */
#include "platform/crypto/base64.h"

#include <array>
#include <cstdint>

namespace olv::crypto {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xFF;

// Builds the inverse of the alphabet at compile time: 'A' maps to 0 and '/' to 63. Other bytes
// keep the 0xFF marker, which no 6-bit value can equal.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = invalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto table = make_table();

std::string invalid_symbol(unsigned char symbol, std::size_t offset) {
  return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(ByteView bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4D616E,
    // giving 19, 22, 5 and 46, which is "TWFu".
    const std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16 | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                            bytes[i + 2];
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.push_back(alphabet[v >> 6 & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    // One leftover byte fills two symbols, two fill three: "M" becomes "TQ==" and "Ma" becomes
    // "TWE=".
    out.push_back(rest == 2 ? alphabet[v >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::expected<Bytes, std::string> base64_decode(std::string_view text) {
  // Padding: at most two '=' and only at the very end.
  std::size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t data_len = text.size() - pad;
  for (std::size_t i = 0; i < data_len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (table[c] == invalid) {
      // At most two '=' were taken off the end, so a third one, or one amid the data, arrives here
      // and counts as a padding fault instead of an unknown symbol.
      if (c == '=') return std::unexpected(std::string("Invalid padding"));
      return std::unexpected(invalid_symbol(c, i));
    }
  }
  if (text.size() % 4 != 0) {
    // A lone symbol after whole groups can never be decoded; otherwise the
    // padding is what is missing or extra.
    if (data_len % 4 == 1) return std::unexpected(std::string("Invalid input length."));
    // For example "TQ" and "TQ=": the two symbols could hold a byte, but the text is not filled up
    // to four characters.
    return std::unexpected(std::string("Invalid padding"));
  }
  if (pad > 0 && data_len % 4 == 0) return std::unexpected(std::string("Invalid padding"));

  Bytes out;
  out.reserve(data_len / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= data_len; i += 4) {
    const std::uint32_t v = static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i])]) << 18 |
                            static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i + 1])]) << 12 |
                            static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i + 2])]) << 6 |
                            table[static_cast<unsigned char>(text[i + 3])];
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  const std::size_t rest = data_len - i;  // 0, 2 or 3 symbols before the padding
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i])]) << 18 |
                      static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i + 1])]) << 12;
    if (rest == 3) v |= static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i + 2])]) << 6;
    // The bits of the last symbol that fall outside the decoded bytes must be zero.
    const std::uint32_t unused = rest == 2 ? (v & 0xFFFF) : (v & 0xFF);
    // "TQ==" passes, while "TR==" would decode to the same byte but has a spare bit set, so it is
    // refused as symbol 82, offset 1. This leaves one accepted spelling for each byte string.
    if (unused != 0) {
      const std::size_t last = i + rest - 1;
      return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                             ", offset " + std::to_string(last) + ".");
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (rest == 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace olv::crypto
