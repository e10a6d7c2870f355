#pragma once

// The worker side: this very program started again with kWorkerFlag and the
// processor seconds each request may use reads requests on its standard
// input and answers each on its standard output, one at a time, until the
// input closes. Its starter bounds its address space and gives it no other
// descriptor; it bounds its own processor time per request and writes no
// core files. Every program that asks for workers calls run_if_worker first
// thing in main, before anything else starts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "src/document_worker/message.h"

namespace olv::document_worker {

inline constexpr std::string_view kWorkerFlag = "--olv-document-worker";
// The first message of a worker, before any request.
inline const Message kGreeting = {"olv-document-worker", "1"};
// A worker that ran out of memory ends with this status.
inline constexpr int kOutOfMemoryStatus = 86;
// A worker that cannot load its office module (office.h) ends with this one.
inline constexpr int kNoOfficeModuleStatus = 87;

// One answer: ok with its fields, or an error with its messages, outermost
// first.
struct Answer {
  bool ok = false;
  Message fields;
};

using Handler = std::function<Answer(const Message& request)>;

// The operations of the document road (see operations.h).
Answer handle_request(const Message& request);

// When argv asks for a worker, serves requests with `handler` until the input
// closes and returns the exit status; otherwise returns nothing at once.
std::optional<int> run_if_worker(int argc, char** argv, const Handler& handler = handle_request);

// What a worker forked from its program runs (client.h, fork_workers):
// serves requests with handle_request until the input closes.
int serve_forked(std::uint64_t processor_seconds);

}  // namespace olv::document_worker
