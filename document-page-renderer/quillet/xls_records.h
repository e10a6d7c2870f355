#pragma once

// The record framing of legacy binary workbooks (BIFF4, BIFF5, BIFF8): a
// 16-bit type and size, then the body. A workbook stream is a run of
// substreams, each from a BOF record to its EOF; a worksheet's substream may
// hold substreams of its own (a chart, an embedded object), which are not
// the worksheet's records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "document-page-renderer/quillet/context.h"

namespace quillet::sheets::biff {

inline std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

constexpr std::uint16_t kBof = 0x0809;   // BIFF5 and BIFF8
constexpr std::uint16_t kBof4 = 0x0409;  // BIFF4
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kFilepass = 0x002F;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kBoundsheet = 0x0085;
constexpr std::uint16_t kFormula = 0x0006;  // BIFF5 and BIFF8
constexpr std::uint16_t kString = 0x0207;

// The BOF of any version (BIFF2 to BIFF8) opens a substream.
constexpr bool is_bof(std::uint16_t type) {
  return type == 0x0009 || type == 0x0209 || type == 0x0409 || type == 0x0809;
}

struct Record {
  std::uint16_t type;
  std::string_view body;
  std::size_t offset;  // of the body in the stream
};

class Records {
 public:
  explicit Records(std::string_view s, std::size_t pos = 0) : s_(s), pos_(pos) {}
  std::optional<Record> next() {
    if (pos_ > s_.size() || s_.size() - pos_ < 4) return std::nullopt;
    auto p = bytes(s_.substr(pos_));
    std::uint16_t type = u16(p), len = u16(p + 2);
    if (s_.size() - pos_ - 4 < len) return std::nullopt;
    Record r{type, s_.substr(pos_ + 4, len), pos_ + 4};
    pos_ += 4 + std::size_t{len};
    return r;
  }
  std::optional<Record> peek() const {
    Records copy(s_, pos_);
    return copy.next();
  }

 private:
  std::string_view s_;
  std::size_t pos_;
};

// The records of one substream after its BOF, up to its EOF, with the
// substreams nested in it passed over whole. Every record's body, passed
// over or not, is charged to the call; `exhausted` tells a stop for the
// budget from the substream's end.
class SubstreamRecords {
 public:
  SubstreamRecords(Records records, CallContext& ctx) : recs_(records), ctx_(ctx) {}

  std::optional<Record> next() {
    while (auto r = recs_.next()) {
      if (!ctx_.charge(r->body.size())) {
        exhausted_ = true;
        return std::nullopt;
      }
      if (is_bof(r->type)) {
        ++depth_;
      } else if (r->type == kEof) {
        if (depth_ == 0) return std::nullopt;
        --depth_;
      } else if (depth_ == 0) {
        return r;
      }
    }
    return std::nullopt;
  }
  // The record after the one last read, when it continues it.
  std::optional<Record> next_continue() {
    auto r = recs_.peek();
    if (!r || r->type != kContinue) return std::nullopt;
    return next();
  }
  bool exhausted() const { return exhausted_; }

 private:
  Records recs_;
  CallContext& ctx_;
  std::size_t depth_ = 0;
  bool exhausted_ = false;
};

}  // namespace quillet::sheets::biff
