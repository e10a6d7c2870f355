/*
 * Finds embedded files by key and unpacks them on demand. Both public look-ups go through find,
 * which returns a pointer into the table or null; get then runs the decoder over the entry's
 * bytes, while mime returns a view of the stored text without decompressing. Nothing is cached, so
 * a repeated get decompresses again.
 */
#include "platform/shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace olv::shell {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t avail_in = data.size();
  const std::uint8_t* next_in = data.data();
  char buffer[64 * 1024];
  for (;;) {
    std::size_t avail_out = sizeof buffer;
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                               &avail_out, &next_out, nullptr);
    // Appended before the result is checked, because the last call can deliver output together
    // with success.
    out.append(buffer, sizeof buffer - avail_out);
    // Bytes left over after the end of the stream make the whole buffer invalid.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(out) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // error, or input ended before the stream did
  }
}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  // Must outlive the if: key becomes a view into it, so "index.html" is searched as "/index.html".
  std::string normalized;
  if (!key.starts_with('/')) {
    normalized.reserve(key.size() + 1);
    normalized.push_back('/');
    normalized.append(key);
    key = normalized;
  }
  // Needs entries in ascending byte order of key.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedAsset& e, std::string_view k) { return std::string_view(e.key) < k; });
  if (it == entries_.end() || std::string_view(it->key) != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const EmbeddedAsset* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress({entry->data, entry->size});
}

std::optional<std::string_view> AssetTable::mime(std::string_view key) const {
  const EmbeddedAsset* entry = find(key);
  if (!entry) return std::nullopt;
  return std::string_view(entry->mime);
}

}  // namespace olv::shell
