#include "src/dashboard_commands/command_frame.h"

#include <vector>

#include "olv_dashboard/proto/status_text.h"
#include "src/command_bindings/answers.h"

namespace olv::dashboard_commands {

json::Ordered answer_object(std::initializer_list<std::pair<std::string_view, json::Ordered>> members) {
  std::vector<const std::pair<std::string_view, json::Ordered>*> sorted;
  sorted.reserve(members.size());
  for (const auto& m : members) sorted.push_back(&m);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  json::Ordered out = json::Ordered::object();
  for (const auto* m : sorted) out[std::string(m->first)] = m->second;
  return out;
}

json::Ordered no_client_answer(const Frame& frame) {
  if (frame.no_client == NoClient::text) return json::Ordered(std::string(frame.no_client_text));
  return answer_object({{"error", std::string(frame.no_client_key)}, {"message", std::string(frame.no_client_text)}});
}

json::Ordered failure_answer(const Frame& frame, const olv_dashboard::Status& status) {
  const std::string text = olv_dashboard::status_text(status);
  switch (frame.failure) {
    case Failure::call_object:
      return answer_object({{"status", std::string(frame.error_key)}, {"message", text}});
    case Failure::prefixed_object:
      return answer_object({{"status", "error"}, {"message", std::string(frame.prefix) + text}});
    case Failure::error_object:
      return answer_object({{"error", std::string(frame.error_key)}, {"message", text}});
    case Failure::message_object:
      return answer_object({{"status", std::string(frame.error_key)}, {"message", status.message}});
    case Failure::error_message_object:
      return answer_object({{"error", std::string(frame.error_key)}, {"message", status.message}});
    case Failure::message_twice:
      return answer_object({{"status", status.message}, {"message", status.message}});
    case Failure::text:
      break;
  }
  return json::Ordered(std::string(frame.prefix) + text);
}

json::Ordered plain_success() { return command_bindings::status_answer("ok"); }

}  // namespace olv::dashboard_commands
