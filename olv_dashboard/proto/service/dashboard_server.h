// The server-side entry of the dashboard service: registered with the gRPC
// server under "olv_dashboard.Dashboard", it selects the operation by the
// request path and starts that operation's call, or answers that the
// operation is unimplemented. Copies share the one implementation.
#pragma once

#include <bitset>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "olv_dashboard/proto/service/dashboard.h"
#include "olv_dashboard/transport/stream.h"
#include "olv_dashboard/transport/unary_call.h"
#include "platform/runtime/thread_pool.h"

namespace olv_dashboard {

// The operation whose path is exactly `path` (no query, no decoding, case
// sensitive), or nothing.
std::optional<std::size_t> route(std::string_view path);

class DashboardServer final : public transport::Service {
 public:
  // Both limits unset: requests up to 4 MiB, replies unbounded. Operations
  // run on `pool`.
  explicit DashboardServer(std::shared_ptr<const Dashboard> implementation,
                           olv::runtime::ThreadPool& pool = olv::runtime::default_pool());

  // The largest request message read, and the largest reply message written.
  DashboardServer with_decoding_limit(std::size_t bytes) const;
  DashboardServer with_encoding_limit(std::size_t bytes) const;

  std::string_view name() const override { return kServiceName; }

  // The router: the call of the operation the path names, which has not
  // read anything yet, or the unimplemented answer, given at once.
  std::shared_ptr<transport::StreamHandler> call(transport::RequestHead head,
                                                 std::shared_ptr<transport::Responder> responder) override;

  const std::shared_ptr<const Dashboard>& implementation() const { return implementation_; }
  const transport::UnaryLimits& limits() const { return limits_; }
  olv::runtime::ThreadPool& pool() const { return *pool_; }
  bool runs_inline(std::size_t k) const { return inline_[k]; }

 private:
  std::shared_ptr<const Dashboard> implementation_;
  std::bitset<kOperationCount> inline_;
  transport::UnaryLimits limits_;
  olv::runtime::ThreadPool* pool_;
};

// The limit the local dashboard sets in both directions.
inline constexpr std::size_t kLocalDashboardMessageLimit = 64 * 1024 * 1024;

}  // namespace olv_dashboard
