#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace olv::shell {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it.
// Fails with "unable to create thread with <n>MiB stack" when the thread
// cannot be created, or with the text of an exception `work` threw.
std::expected<void, std::string> run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

template <class T>
std::expected<T, std::string> run_with_stack(std::size_t stack_bytes, const std::function<T()>& work) {
  std::optional<T> result;
  auto ran = run_with_stack(stack_bytes, std::function<void()>([&] { result.emplace(work()); }));
  if (!ran) return std::unexpected(ran.error());
  return std::move(*result);
}

}  // namespace olv::shell
