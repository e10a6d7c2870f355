#pragma once

// What reading one package may allocate beyond the package's own bytes. The
// budget in scope on a thread is charged by the XML reader's trees and by the
// records read from them; past it the reading fails with an error instead of
// taking the machine's memory, or ending the process when that runs out.

#include <cstdint>

namespace olv::dovrex::oxml {

// A reading holds the package's inflated bytes and may take as much again
// and this much more, so it peaks within twice the inflated size plus 256
// MiB: the 32 MiB left cover what is not counted (the program itself, a
// block's text between two counts).
inline constexpr std::uint64_t kReadingSlack = std::uint64_t{224} << 20;

class MemoryBudget {
 public:
  // In scope on this thread until destroyed (budgets nest).
  explicit MemoryBudget(std::uint64_t limit);
  ~MemoryBudget();
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // The budget in scope on this thread, or null.
  static MemoryBudget* current();

  // Takes `n` more bytes; false (and nothing taken) past the limit.
  bool charge(std::uint64_t n);
  void release(std::uint64_t n);
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  MemoryBudget* previous_;
};

// Charges the budget in scope, if any: false when it is exhausted.
bool charge_memory(std::uint64_t n);

}  // namespace olv::dovrex::oxml
