// The dashboard service as the server sees it: the interface `Dashboard`
// with one operation per operation of the protocol, in declaration order,
// and one adapter per operation (`RegisterUserSvc` and so on) that hands a
// decoded request to its operation.
//
// An operation runs on a worker of the asynchronous runtime and may block
// there; it returns when its work is done, with the reply or a status. The
// call's `extensions.abandoned` token is cancelled when nobody waits for the
// answer any more, and waits inside the operation should honour it. One
// implementation serves every call at once, on several threads, through
// shared read-only access.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "olv_dashboard/proto/operations.h"
#include "olv_dashboard/transport/grpc_call.h"

namespace olv_dashboard {

using transport::CallResult;
using transport::Request;
using transport::Response;

class Dashboard {
 public:
  virtual ~Dashboard() = default;

  // Whether operation k only computes its reply from the request and never
  // waits (no store, lock, file or network): such an operation runs on the
  // connection's thread, without a hand-off to a worker.
  virtual bool runs_inline(std::size_t k) const {
    (void)k;
    return false;
  }

#define OLV_DASHBOARD_DECLARE_OPERATION(k, Name, method_name, RequestType, ReplyType) \
  virtual CallResult<ReplyType> method_name(Request<RequestType> request) const = 0;
  OLV_DASHBOARD_OPERATIONS(OLV_DASHBOARD_DECLARE_OPERATION)
#undef OLV_DASHBOARD_DECLARE_OPERATION
};

// Adapter<k>: the adapter of operation k.
template <std::size_t K>
struct AdapterOf;

// Each adapter holds one reference to the implementation and passes the
// request unchanged to its operation, whose result it yields unchanged.
#define OLV_DASHBOARD_DECLARE_ADAPTER(k, Name, method_name, RequestType, ReplyType) \
  struct Name##Svc {                                                             \
    using RequestMessage = RequestType;                                          \
    using ReplyMessage = ReplyType;                                              \
    static constexpr std::size_t kIndex = k;                                     \
    std::shared_ptr<const Dashboard> service;                                    \
    CallResult<ReplyType> call(Request<RequestType> request) const {             \
      return service->method_name(std::move(request));                           \
    }                                                                            \
  };                                                                             \
  template <>                                                                    \
  struct AdapterOf<k> {                                                          \
    using type = Name##Svc;                                                      \
  };
OLV_DASHBOARD_OPERATIONS(OLV_DASHBOARD_DECLARE_ADAPTER)
#undef OLV_DASHBOARD_DECLARE_ADAPTER

template <std::size_t K>
using Adapter = typename AdapterOf<K>::type;

}  // namespace olv_dashboard
