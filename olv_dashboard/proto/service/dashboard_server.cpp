/*
 * Finds the operation for a request path and starts its call. A table built at compile time groups
 * the operations by path length, so route compares only paths as long as the requested one.
 * DashboardServer::call starts the matching operation or answers unimplemented, and the limit
 * setters change a copy, not the server they are called on.
 */
#include "olv_dashboard/proto/service/dashboard_server.h"

#include <array>
#include <cstring>

#include "olv_dashboard/proto/service/operation_calls.h"

namespace olv_dashboard {
namespace {

constexpr std::size_t kShortestPath = [] {
  std::size_t n = kOperations[0].path.size();
  for (const auto& op : kOperations) n = std::min(n, op.path.size());
  return n;
}();
constexpr std::size_t kLongestPath = [] {
  std::size_t n = 0;
  for (const auto& op : kOperations) n = std::max(n, op.path.size());
  return n;
}();

// The operations grouped by path length: those of length n are
// kByLength.order[first[n]] up to kByLength.order[first[n + 1]].
struct ByLength {
  std::array<std::uint8_t, kOperationCount> order{};
  std::array<std::uint8_t, kLongestPath + 2> first{};
};

// With path lengths 30, 28 and 30 for operations 0, 1 and 2, `order` is 1, 0, 2, first[28] is 0,
// first[29] and first[30] are 1 and first[31] is 3. Length 29 thus has an empty range.
constexpr ByLength kByLength = [] {
  ByLength t;
  std::size_t next = 0;
  for (std::size_t n = 0; n <= kLongestPath; ++n) {
    t.first[n] = static_cast<std::uint8_t>(next);
    for (const auto& op : kOperations) {
      if (op.path.size() == n) t.order[next++] = static_cast<std::uint8_t>(op.index);
    }
  }
  t.first[kLongestPath + 1] = static_cast<std::uint8_t>(next);
  return t;
}();

}  // namespace

std::optional<std::size_t> route(std::string_view path) {
  const std::size_t n = path.size();
  // Keeps first[n + 1] inside the table, whose last entry is the end mark for the longest path.
  if (n < kShortestPath || n > kLongestPath) return std::nullopt;
  for (std::size_t i = kByLength.first[n]; i < kByLength.first[n + 1]; ++i) {
    const Operation& op = kOperations[kByLength.order[i]];
    if (std::memcmp(op.path.data(), path.data(), n) == 0) return op.index;
  }
  return std::nullopt;
}

DashboardServer::DashboardServer(std::shared_ptr<const Dashboard> implementation, olv::runtime::ThreadPool& pool)
    : implementation_(std::move(implementation)), pool_(&pool) {
  // Asked once per operation here; later calls use the stored answers.
  for (std::size_t k = 0; k < kOperationCount; ++k) inline_[k] = implementation_->runs_inline(k);
}

DashboardServer DashboardServer::with_decoding_limit(std::size_t bytes) const {
  DashboardServer copy = *this;
  copy.limits_.decoding_limit = bytes;
  return copy;
}

DashboardServer DashboardServer::with_encoding_limit(std::size_t bytes) const {
  DashboardServer copy = *this;
  copy.limits_.encoding_limit = bytes;
  return copy;
}

std::shared_ptr<transport::StreamHandler> DashboardServer::call(transport::RequestHead head,
                                                                std::shared_ptr<transport::Responder> responder) {
  if (auto k = route(head.path())) return start_operation_call(*k, *this, std::move(head), std::move(responder));
  // The request is dropped unread; the answer holds nothing of the service.
  transport::write_unimplemented(*responder);
  return std::make_shared<transport::DiscardingHandler>();
}

}  // namespace olv_dashboard
