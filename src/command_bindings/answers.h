#pragma once

// Answer records that commands of every family give: written from their
// field list, and described by the table from the same list.

#include <string>
#include <string_view>

#include "platform/json/fields.h"

namespace olv::command_bindings {

// The whole answer of a command that says only how it went.
struct StatusAnswer {
  std::string status;

  static constexpr json::Form kJsonForm{.name = "StatusAnswer"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("status", r.status);
  }
};
json::Status read_json(json::Node n, StatusAnswer& out);
json::Ordered write_json(const StatusAnswer& answer);

// {"status": word}
inline json::Ordered status_answer(std::string_view word) { return write_json(StatusAnswer{std::string(word)}); }

inline constexpr std::string_view kStatusAnswerDoc =
    " How the command went, in one word (\"done\", \"ok\", \"summarization_started\", ...).";

}  // namespace olv::command_bindings
