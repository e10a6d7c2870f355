#pragma once

#include <cstddef>

namespace olv::shell {

// One file of an embedded web interface, as the asset generator writes it:
// the key starts with "/" and the bytes are brotli-compressed.
struct EmbeddedAsset {
  const char* key;
  const char* mime;
  const unsigned char* data;
  std::size_t size;
};

}  // namespace olv::shell
