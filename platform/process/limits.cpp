/*
 * Raises the soft descriptor limit once and keeps the pair found before, which spawn.cpp gives
 * back to the children it starts. Readers on other threads check `changed` first: its release
 * store comes after both values are written, so seeing true means seeing both.
 */
#include "platform/process/limits.h"

#include <sys/resource.h>

#include <atomic>
#include <mutex>

namespace olv::process {
namespace {

std::once_flag raised;
// The limits the application started with; published by `changed`.
std::atomic<std::uint64_t> original_soft{0}, original_hard{0};
std::atomic<bool> changed{false};

}  // namespace

std::uint64_t raise_descriptor_limit() {
  std::call_once(raised, [] {
    rlimit limit{};
    // With soft already equal to hard, say 4096 and 4096, `changed` stays false and children
    // simply inherit the limits.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    original_soft.store(limit.rlim_cur, std::memory_order_relaxed);
    original_hard.store(limit.rlim_max, std::memory_order_relaxed);
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0 && soft != limit.rlim_cur) changed.store(true, std::memory_order_release);
  });
  return descriptor_limit();
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return limit.rlim_cur;
}

std::optional<DescriptorLimits> children_descriptor_limits() {
  if (!changed.load(std::memory_order_acquire)) return std::nullopt;
  return DescriptorLimits{original_soft.load(std::memory_order_relaxed), original_hard.load(std::memory_order_relaxed)};
}

}  // namespace olv::process
