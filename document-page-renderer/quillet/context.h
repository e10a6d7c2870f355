#pragma once

#include <cstdint>

namespace quillet {

// What one conversion may spend. Every inflated byte (outer xz or gzip, archive
// members, package parts) comes out of one budget, and archives nest only so
// deep, so a hostile file fails instead of exhausting memory or the stack.
struct CallContext {
  static constexpr std::uint64_t kDefaultBudget = std::uint64_t{1} << 30;
  static constexpr int kMaxArchiveDepth = 16;

  std::uint64_t budget = kDefaultBudget;
  std::uint64_t inflated = 0;
  int archive_depth = 0;

  // Takes `n` more bytes; false once the total passes the budget.
  bool charge(std::uint64_t n) {
    inflated += n;
    return inflated <= budget;
  }
};

}  // namespace quillet
