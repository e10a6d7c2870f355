#pragma once

// The compact binary form of a ModelDownloadEntry (the `entry` bytes of the
// dashboard protocol's model object): the variant index as LEB128, then the
// variant's fields in declaration order without names. Texts, URLs and paths
// are a LEB128 byte length and the UTF-8 bytes; booleans one byte 0/1;
// optional fields a tag byte 0 (absent) or 1 followed by the value.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "olv-objects/src/model.h"

namespace olv::objects {

struct BinaryError {
  enum class Kind { unexpected_end, bad_varint, bad_bool, bad_option_tag, bad_utf8, general, invalid_path };
  Kind kind = Kind::general;
  std::string message;

  friend bool operator==(const BinaryError&, const BinaryError&) = default;
};

// Fails only for a path that is not valid UTF-8.
std::expected<std::vector<std::uint8_t>, BinaryError> encode_binary(const ModelDownloadEntry& entry);

// Reads one record from the start of `bytes`; bytes after it are ignored.
std::expected<ModelDownloadEntry, BinaryError> decode_binary(std::span<const std::uint8_t> bytes);

}  // namespace olv::objects
