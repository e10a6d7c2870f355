#pragma once

// The strings of legacy binary workbooks: BIFF8 writes an option byte before
// the characters (bit 0: two bytes each, UTF-16LE), BIFF5 and BIFF4 one byte
// each in the code page the CODEPAGE record names. A BIFF8 string too long
// for its record goes on in CONTINUE records, each run of characters there
// led by an option byte of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::sheets::biff {

struct Strings {
  bool biff8 = true;
  std::string charset = "CP1252";

  // A string of `count` characters at p, n bytes at hand; nullopt when it
  // runs past them.
  std::optional<std::string> read(const unsigned char* p, std::size_t n, std::size_t count) const;
  // A string led by its length in one or two bytes.
  std::optional<std::string> counted(const unsigned char* p, std::size_t n, int length_bytes) const;
};

// The iconv name of a CODEPAGE record's value.
std::string charset_of(std::uint16_t codepage);

// BIFF8 strings read across a record and the CONTINUE records after it.
class ContinuedStrings {
 public:
  explicit ContinuedStrings(std::vector<std::string_view> blocks) : blocks_(std::move(blocks)) {}

  // The shared string table: its count, then the strings; false when it
  // ends early, the strings read so far appended.
  bool table(std::vector<std::string>& out);
  // One string: a two-byte count, the option byte, the characters.
  std::optional<std::string> one();

 private:
  std::optional<std::string> string_of(std::size_t chars, unsigned char flags);
  bool at_block_end() const { return b_ >= blocks_.size() || off_ >= blocks_[b_].size(); }
  bool next_block();
  bool take(std::size_t n);
  bool skip(std::size_t n);

  std::vector<std::string_view> blocks_;
  std::size_t b_ = 0, off_ = 0;
  unsigned char tmp_[8]{};
};

}  // namespace quillet::sheets::biff
