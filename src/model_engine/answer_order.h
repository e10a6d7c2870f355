#pragma once

// The order in which a model's answers, stops and unloads reach the core.
// Each takes its place when its command arrives, before the command's task
// runs: a stop ends every answer of the model asked for before it, whether
// it has begun or not (even one whose task has not started yet), and an
// unload ends them too, as unloaded; an answer asked for after an unload
// waits for that unload to end before it looks for its model. Nothing
// reaches an answer asked for later. Models are named by id, registered or
// not.

#include <cstdint>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/runtime/cancellation.h"
#include "src/model_engine/olv_llm.h"

namespace olv::model_engine {

class AnswerOrder {
  struct Model;
  struct Place;

 public:
  AnswerOrder() = default;
  AnswerOrder(const AnswerOrder&) = delete;
  AnswerOrder& operator=(const AnswerOrder&) = delete;

  // One answer's place, held from its arrival to its end.
  class Answer {
   public:
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    // Cancelled by a later stop or unload; `unloaded` by the unload alone.
    const AnswerStops& stops() const { return stops_; }
    // Waits until every unload of its model asked for before it has ended.
    // False when it was stopped or unloaded meanwhile.
    bool begin() const;

    // While it lasts, a stop that ends the answer waits for it to be gone:
    // held over the part of the answer that a stop ends at once (its
    // stream, the preparation that leads to it).
    class Streaming {
     public:
      ~Streaming();
      Streaming(const Streaming&) = delete;
      Streaming& operator=(const Streaming&) = delete;

     private:
      friend class Answer;
      explicit Streaming(const Answer& answer) : answer_(answer) {}
      const Answer& answer_;
    };
    [[nodiscard]] Streaming streaming() const;

   private:
    friend class AnswerOrder;
    Answer(AnswerOrder& order, const Model& model, std::shared_ptr<Place> place, AnswerStops stops)
        : order_(order), model_(model), place_(std::move(place)), stops_(std::move(stops)) {}
    AnswerOrder& order_;
    const Model& model_;
    std::shared_ptr<Place> place_;
    AnswerStops stops_;
  };

  // What a stop waits for: the end of the streaming of the answers it
  // ended. Those that had not begun streaming end as soon as they come to.
  class Stopped {
   public:
    void wait() const;

   private:
    friend class AnswerOrder;
    Stopped(const AnswerOrder& order, std::vector<std::shared_ptr<Place>> ended)
        : order_(&order), ended_(std::move(ended)) {}
    const AnswerOrder* order_;
    std::vector<std::shared_ptr<Place>> ended_;
  };

  // An unload's place: answers asked for after it wait until it is gone.
  class Unload {
   public:
    ~Unload();
    Unload(const Unload&) = delete;
    Unload& operator=(const Unload&) = delete;

   private:
    friend class AnswerOrder;
    Unload(AnswerOrder& order, Model& model, std::uint64_t number) : order_(order), model_(model), number_(number) {}
    AnswerOrder& order_;
    Model& model_;
    std::uint64_t number_;
  };

  std::shared_ptr<Answer> answer_arrives(std::string_view model_id);
  // Ends the model's answers asked for so far.
  Stopped stop_arrives(std::string_view model_id);
  // Ends them as unloaded, and holds answers asked for from now on.
  std::shared_ptr<Unload> unload_arrives(std::string_view model_id);

 private:
  struct Place {
    std::uint64_t unloads_before = 0;  // the unloads of the model asked for before it
    bool streaming = false;            // under the order's lock
  };
  struct Model {
    runtime::CancellationSource unloads;
    runtime::CancellationSource stops = unloads.token().child();
    std::uint64_t unloads_arrived = 0;
    std::set<std::uint64_t> unloads_pending;
    // The answers asked for since the last stop, while they last.
    std::vector<std::weak_ptr<Place>> answers;
  };

  // With mutex_ held. An entry stays where it is for the order's life.
  Model& model(std::string_view model_id);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Never erased, so an entry's address holds.
  std::unordered_map<std::string, Model> models_;
};

// An answer's stops joined from two: those the backend gives it
// (OlvLlm::begin_answer) and those of its place in the order. Keep it for
// as long as the answer runs.
class JoinedStops {
 public:
  JoinedStops(const AnswerStops& backend, const AnswerStops& ordered);
  const AnswerStops& stops() const { return stops_; }

 private:
  runtime::CancellationSource unloaded_;
  runtime::CancellationSource stop_ = unloaded_.token().child();
  AnswerStops stops_{stop_.token(), unloaded_.token()};
  runtime::CancelRegistration joined_[4];
};

}  // namespace olv::model_engine
