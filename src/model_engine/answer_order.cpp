/*
 * Orders the answers, stops and unloads of each model by arrival. Arrivals are recorded under one
 * mutex; begin() then holds an answer back while an earlier unload is pending, and Stopped::wait()
 * blocks until the answers that the stop ended are no longer streaming. Both sleep on one
 * condition variable, so whatever can end a wait takes the mutex and notifies all.
 */
#include "src/model_engine/answer_order.h"

#include <algorithm>

namespace olv::model_engine {

// Call with the mutex held. Answers and unloads keep the returned reference, so an entry must stay
// in place while they live.
AnswerOrder::Model& AnswerOrder::model(std::string_view model_id) {
  return models_.try_emplace(std::string(model_id)).first->second;
}

std::shared_ptr<AnswerOrder::Answer> AnswerOrder::answer_arrives(std::string_view model_id) {
  std::lock_guard lock(mutex_);
  Model& m = model(model_id);
  // Answers are held weakly; dropping the expired ones at each arrival keeps finished answers from
  // piling up.
  std::erase_if(m.answers, [](const std::weak_ptr<Place>& p) { return p.expired(); });
  auto place = std::make_shared<Place>();
  place->unloads_before = m.unloads_arrived;
  m.answers.push_back(place);
  return std::shared_ptr<Answer>(new Answer(*this, m, std::move(place), {m.stops.token(), m.unloads.token()}));
}

AnswerOrder::Stopped AnswerOrder::stop_arrives(std::string_view model_id) {
  std::vector<std::shared_ptr<Place>> ended;
  runtime::CancellationSource stopped;
  {
    std::lock_guard lock(mutex_);
    Model& m = model(model_id);
    // The strong references keep each place alive for wait(), even if its answer is destroyed
    // meanwhile.
    for (const auto& weak : m.answers)
      if (auto place = weak.lock()) ended.push_back(std::move(place));
    m.answers.clear();
    // Later answers take their token from the new source, so cancelling the old one reaches only
    // those that arrived before the stop.
    stopped = std::exchange(m.stops, m.unloads.token().child());
  }
  // Outside the lock: an answer waiting in begin() wakes through it.
  stopped.cancel();
  return Stopped(*this, std::move(ended));
}

std::shared_ptr<AnswerOrder::Unload> AnswerOrder::unload_arrives(std::string_view model_id) {
  std::shared_ptr<Unload> unload;
  runtime::CancellationSource unloaded;
  {
    std::lock_guard lock(mutex_);
    Model& m = model(model_id);
    const std::uint64_t number = ++m.unloads_arrived;
    m.unloads_pending.insert(number);
    m.answers.clear();
    unloaded = std::exchange(m.unloads, runtime::CancellationSource());
    // Must follow the exchange above, so that the new stop source descends from the new unload
    // source and not from the one about to be cancelled.
    m.stops = m.unloads.token().child();
    unload.reset(new Unload(*this, m, number));
  }
  unloaded.cancel();
  return unload;
}

AnswerOrder::Unload::~Unload() {
  std::lock_guard lock(order_.mutex_);
  model_.unloads_pending.erase(number_);
  order_.changed_.notify_all();
}

AnswerOrder::Answer::Streaming AnswerOrder::Answer::streaming() const {
  std::lock_guard lock(order_.mutex_);
  place_->streaming = true;
  return Streaming(*this);
}

AnswerOrder::Answer::Streaming::~Streaming() {
  std::lock_guard lock(answer_.order_.mutex_);
  answer_.place_->streaming = false;
  answer_.order_.changed_.notify_all();
}

bool AnswerOrder::Answer::begin() const {
  // Registered before the lock is taken: it runs at once, here, when the
  // answer is stopped already.
  const runtime::CancelRegistration wake = stops_.stop.on_cancel([this] {
    // Taking the mutex keeps this notification from falling between the waiter's check and its
    // sleep, where it would be lost.
    std::lock_guard lock(order_.mutex_);
    order_.changed_.notify_all();
  });
  std::unique_lock lock(order_.mutex_);
  // The lowest pending number decides. An answer that arrived after two unloads waits while 2 is
  // pending, but not when only 3 is left.
  order_.changed_.wait(lock, [&] {
    return stops_.stop.is_cancelled() || model_.unloads_pending.empty() ||
           *model_.unloads_pending.begin() > place_->unloads_before;
  });
  return !stops_.stop.is_cancelled();
}

void AnswerOrder::Stopped::wait() const {
  std::unique_lock lock(order_->mutex_);
  order_->changed_.wait(lock, [&] {
    return std::none_of(ended_.begin(), ended_.end(), [](const auto& p) { return p->streaming; });
  });
}

JoinedStops::JoinedStops(const AnswerStops& backend, const AnswerStops& ordered) {
  // Each callback owns a copy of its source. Unload and stop are joined separately, so a plain
  // stop does not appear as an unload.
  const auto cancels = [](runtime::CancellationSource source) {
    return [source]() mutable { source.cancel(); };
  };
  joined_[0] = backend.unloaded.on_cancel(cancels(unloaded_));
  joined_[1] = ordered.unloaded.on_cancel(cancels(unloaded_));
  joined_[2] = backend.stop.on_cancel(cancels(stop_));
  joined_[3] = ordered.stop.on_cancel(cancels(stop_));
}

}  // namespace olv::model_engine
