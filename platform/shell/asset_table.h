#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/shell/embedded_asset.h"

namespace olv::shell {

// Read-only view over a generated, key-sorted asset table. Files stay
// compressed in the program; every look-up decompresses into a new buffer.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  // A key without a leading "/" is looked up as if it had one. A missing key or
  // data that does not decompress gives nothing.
  std::optional<std::string> get(std::string_view key) const;
  std::optional<std::string_view> mime(std::string_view key) const;

  // Every entry once, in table order.
  std::span<const EmbeddedAsset> entries() const { return entries_; }

 private:
  const EmbeddedAsset* find(std::string_view key) const;
  std::span<const EmbeddedAsset> entries_;
};

// Brotli-decompresses a whole buffer; nothing on corrupt or truncated input.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data);

}  // namespace olv::shell
