/*
 * Delivers one answer per command to a sink, whichever copy of the Reply gives it. The copies
 * share one State, whose atomic flag lets the first answer through and drops later ones, also
 * across threads.
 */
#include <atomic>

#include "platform/shell/ipc.h"

namespace olv::shell {

struct Reply::State {
  explicit State(Sink s) : sink(std::move(s)) {}
  // Runs when the last copy goes away, so a handler that forgets to answer still produces an error
  // for the caller.
  ~State() {
    if (!done.exchange(true)) sink(false, to_json_text("the command ended without an answer"));
  }
  void answer(bool ok, const nlohmann::json& value) {
    if (!done.exchange(true)) sink(ok, to_json_text(value));
  }
  void answer_text(bool ok, std::string text) {
    if (!done.exchange(true)) sink(ok, std::move(text));
  }
  Sink sink;
  std::atomic<bool> done{false};
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Reply::resolve(const nlohmann::json& value) const { state_->answer(true, value); }
void Reply::reject(const nlohmann::json& error) const { state_->answer(false, error); }
void Reply::resolve_text(std::string json_text) const { state_->answer_text(true, std::move(json_text)); }
void Reply::reject_text(std::string json_text) const { state_->answer_text(false, std::move(json_text)); }
bool Reply::answered() const { return state_->done.load(); }

std::string to_json_text(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced instead of throwing, which matters because ~State also calls this.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace olv::shell
