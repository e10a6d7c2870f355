#pragma once

// Work that a command starts and leaves running after its answer (the
// page-reading pass of a hybrid ingestion). Nothing waits for it in the
// application; a headless driver that is about to end waits here, so that
// the events such work sends at its end still reach its output.

#include <cstddef>
#include <memory>

#include "platform/runtime/wait.h"

namespace olv::state {

class BackgroundWork {
 public:
  // Counts one piece of work from its making until it is destroyed (or moved
  // from and the new holder destroyed).
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : counts_(std::move(other.counts_)) {}
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    ~Ticket();

   private:
    friend class BackgroundWork;
    struct Counts;
    explicit Ticket(std::shared_ptr<Counts> counts);
    std::shared_ptr<Counts> counts_;
  };

  BackgroundWork();

  // Counts one piece of work until the ticket goes.
  Ticket begin();

  // Blocks until no counted work runs, or until `deadline`. True when none
  // runs.
  bool wait_until_idle(runtime::Deadline deadline = std::nullopt) const;

  std::size_t running() const;

 private:
  std::shared_ptr<Ticket::Counts> counts_;
};

}  // namespace olv::state
