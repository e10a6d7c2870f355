/*
 * Keeps a stack of byte budgets per thread, linked through previous_, and counts charges against
 * the innermost one only.
 */
#include "document-page-renderer/markdown_converters/dovrex/oxml/memory_budget.h"

namespace olv::dovrex::oxml {
namespace {

thread_local MemoryBudget* in_scope = nullptr;

}  // namespace

MemoryBudget::MemoryBudget(std::uint64_t limit) : limit_(limit), previous_(in_scope) { in_scope = this; }

MemoryBudget::~MemoryBudget() { in_scope = previous_; }

MemoryBudget* MemoryBudget::current() { return in_scope; }

bool MemoryBudget::charge(std::uint64_t n) {
  // Compared with what is left, because used_ + n could wrap; used_ stays within limit_, so the
  // subtraction cannot.
  if (n > limit_ - used_) return false;
  used_ += n;
  return true;
}

void MemoryBudget::release(std::uint64_t n) { used_ -= n < used_ ? n : used_; }

bool charge_memory(std::uint64_t n) {
  MemoryBudget* budget = MemoryBudget::current();
  return !budget || budget->charge(n);
}

}  // namespace olv::dovrex::oxml
