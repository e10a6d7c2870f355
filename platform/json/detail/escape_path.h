#pragma once

// The ways JSON strings are escaped, narrowest first: the general 16-byte
// scan, and 64-byte blocks with SSSE3 or AVX2 registers. Each write takes
// the widest one the processor has; tests narrow it to check every way
// gives the same text.

namespace olv::json::detail {

enum class EscapePath { general, ssse3, avx2 };

// The way writes take now.
EscapePath escape_path();
// Writes take no way wider than `widest` (for tests; process-wide).
void limit_escape_path(EscapePath widest);

}  // namespace olv::json::detail
