// A Dashboard for tests: counts the calls of each operation, keeps the last
// request's metadata and message text form, and answers the reply at its
// defaults unless a hook says otherwise.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "olv_dashboard/proto/service/dashboard.h"

namespace olv_dashboard::testing {

class CountingDashboard final : public Dashboard {
 public:
  mutable std::array<std::atomic<int>, kOperationCount> calls{};
  // Runs before the answer; a status it returns is the answer.
  std::function<std::optional<Status>(std::size_t k, const transport::Metadata&)> hook;

  transport::Metadata last_metadata(std::size_t k) const {
    std::lock_guard lock(mutex_);
    return metadata_[k];
  }
  std::string last_request(std::size_t k) const {
    std::lock_guard lock(mutex_);
    return requests_[k];
  }
  int total() const {
    int n = 0;
    for (const auto& c : calls) n += c.load();
    return n;
  }

#define OLV_DASHBOARD_COUNTING(k, Name, method_name, RequestType, ReplyType)                 \
  CallResult<ReplyType> method_name(Request<RequestType> request) const override {          \
    record(k, request.metadata, to_text(request.message));                                  \
    if (hook) {                                                                             \
      if (auto status = hook(k, request.metadata)) return std::unexpected(std::move(*status)); \
    }                                                                                       \
    return transport::reply(ReplyType{});                                                   \
  }
  OLV_DASHBOARD_OPERATIONS(OLV_DASHBOARD_COUNTING)
#undef OLV_DASHBOARD_COUNTING

 private:
  void record(std::size_t k, const transport::Metadata& metadata, std::string request) const {
    std::lock_guard lock(mutex_);
    metadata_[k] = metadata;
    requests_[k] = std::move(request);
    ++calls[k];
  }

  mutable std::mutex mutex_;
  mutable std::array<transport::Metadata, kOperationCount> metadata_;
  mutable std::array<std::string, kOperationCount> requests_;
};

}  // namespace olv_dashboard::testing
