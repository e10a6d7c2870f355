/*
 * Cancellation state lives in shared nodes, each wrapping one stop source. Sources and the tokens
 * made from them hold the same node, so a cancel through one copy is seen by the rest. A child
 * gets its own node plus a callback on the parent's, which passes a stop down but not up.
 */
#include "platform/runtime/cancellation.h"

#include <optional>
#include <stop_token>
#include <utility>

namespace olv::runtime {

namespace detail {

struct ParentLink {
  // Shares the child's stop state, not its node, so the link stored in that node does not keep it
  // alive.
  std::stop_source child;
  void operator()() noexcept { child.request_stop(); }
};

// Built on std::stop_source, whose callback bookkeeping already handles the
// races between cancel, registration and unregistration.
struct CancelNode {
  std::stop_source source;
  // Present for child sources; lives as long as the child's source or tokens.
  std::optional<std::stop_callback<ParentLink>> parent_link;
};

// A stop_callback can be neither copied nor moved; boxing it on the heap lets a registration move
// while the callback stays put.
struct CancelCallbackBox {
  CancelCallbackBox(std::stop_token token, std::move_only_function<void()> fn)
      : callback(std::move(token), std::move(fn)) {}
  std::stop_callback<std::move_only_function<void()>> callback;
};

}  // namespace detail

CancelRegistration::CancelRegistration() noexcept = default;
CancelRegistration::CancelRegistration(CancelRegistration&&) noexcept = default;
// Drops the box held before, which unregisters its callback.
CancelRegistration& CancelRegistration::operator=(CancelRegistration&&) noexcept = default;
CancelRegistration::~CancelRegistration() = default;
CancelRegistration::CancelRegistration(std::unique_ptr<detail::CancelCallbackBox> box) noexcept
    : box_(std::move(box)) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::CancelNode> node) noexcept
    : node_(std::move(node)) {}

bool CancellationToken::is_cancelled() const noexcept {
  return node_ && node_->source.stop_requested();
}

// Stays true after cancellation and after the last source is gone.
bool CancellationToken::can_be_cancelled() const noexcept { return node_ != nullptr; }

CancelRegistration CancellationToken::on_cancel(std::move_only_function<void()> fn) const {
  if (!node_) return {};
  return CancelRegistration(
      std::make_unique<detail::CancelCallbackBox>(node_->source.get_token(), std::move(fn)));
}

CancellationSource CancellationToken::child() const {
  CancellationSource child;
  if (node_) {
    // If the parent is already cancelled, the link runs inside emplace and the child is returned
    // cancelled.
    child.node_->parent_link.emplace(node_->source.get_token(),
                                     detail::ParentLink{child.node_->source});
  }
  return child;
}

CancellationSource::CancellationSource() : node_(std::make_shared<detail::CancelNode>()) {}

void CancellationSource::cancel() noexcept { node_->source.request_stop(); }

bool CancellationSource::is_cancelled() const noexcept { return node_->source.stop_requested(); }

CancellationToken CancellationSource::token() const noexcept { return CancellationToken(node_); }

}  // namespace olv::runtime
