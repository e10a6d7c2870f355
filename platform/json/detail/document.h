#pragma once

// The tree of a parsed Document: document order, repeated keys and byte
// offsets kept so that readers can point at the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/node.h"

namespace olv::json::detail {

struct DocMember;

struct DocNode {
  Kind kind = Kind::null;
  union {
    bool boolean;
    std::uint64_t u64;
    std::int64_t i64;
    double f64;
  } number{.u64 = 0};
  std::string text;
  std::vector<DocNode> items;
  std::vector<DocMember> members;
  std::size_t begin = 0;  // first byte
  std::size_t end = 0;    // one past the last byte
};

struct DocMember {
  std::string key;
  std::size_t key_pos = 0;  // just after the key and the blanks that follow it
  DocNode value;
};

struct DocData {
  DocNode root;
  std::vector<std::size_t> line_starts;  // offset of the first byte of each line
  std::size_t length = 0;
};

struct TextPosition {
  std::size_t line = 0;
  std::size_t column = 0;
};

// Line (from 1) and column (bytes before offset on its line).
TextPosition position_of(const std::vector<std::size_t>& line_starts, std::size_t offset);

}  // namespace olv::json::detail
