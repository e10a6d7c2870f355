#pragma once

// The frame every dashboard command runs in: the request built from the
// checked arguments and given the user's token, the shared client slot taken
// for writing and held across the one unary call until the answer is built,
// and the answer in one of a few forms.
//
// A command states only what is its own, as a row of constants (Frame) and
// two small functions:
//
//   constexpr Frame kRename{.error_key = "rename_workspace_file_error"};
//   Answer rename_workspace_file(CommandContext& ctx, const Args& args) {
//     return run_in_frame<op_index("RenameWorkspaceFile")>(
//         ctx, kRename, args.get<std::string>("token"),
//         RenameWorkspaceFileObj{...}, reply_success<StandardReply>);
//   }

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "olv_dashboard/olv_dashboard_client/src/add_authorization.h"
#include "olv_dashboard/proto/operations.h"
#include "olv_dashboard/proto/status.h"
#include "platform/json/node.h"
#include "src/command_bindings/command.h"
#include "src/dashboard_commands/answers.h"
#include "src/dashboard_commands/client_holder.h"

namespace olv::dashboard_commands {

using command_bindings::Answer;

inline constexpr std::string_view kNoClientKey = "client_not_defined";
inline constexpr std::string_view kNoClientText = "Dashboard Client needs to be initialized!";

// How a failed call (or a token that cannot be sent) rejects the call.
enum class Failure : unsigned char {
  call_object,      // {"message": status text, "status": error_key}
  prefixed_object,  // {"message": prefix + status text, "status": "error"}
  text,             // the JSON string prefix + status text
  error_object,     // {"error": error_key, "message": status text}
  message_object,   // {"message": the status's own message, "status": error_key}
  error_message_object,  // {"error": error_key, "message": the status's own message}
  message_twice,    // {"message": the status's own message, "status": the same message}
};

// How a command rejects the call while no dashboard is connected.
enum class NoClient : unsigned char {
  object,  // {"error": no_client_key, "message": no_client_text}
  text,    // the JSON string no_client_text
};

struct Frame {
  std::string_view error_key;  // Failure::call_object
  Failure failure = Failure::call_object;
  std::string_view prefix;  // Failure::prefixed_object and Failure::text
  NoClient no_client = NoClient::object;
  std::string_view no_client_key = kNoClientKey;
  std::string_view no_client_text = kNoClientText;
  // The token goes on the request once the slot is found holding a client,
  // not before the lock is asked for: an unsendable token then answers the
  // no-client form while no dashboard is connected.
  bool authorize_after_lock = false;
};

// The operation's index in the service by its exact name; a name that is not
// an operation does not compile where a constant is needed.
consteval std::size_t op_index(std::string_view name) {
  for (std::size_t k = 0; k < olv_dashboard::kOperations.size(); ++k) {
    if (olv_dashboard::kOperations[k].name == name) return k;
  }
  throw "no such dashboard operation";
}

// ---- Answer forms ---------------------------------------------------------------

// An object whose keys come out in ascending byte order, whatever order they
// are given in.
json::Ordered answer_object(std::initializer_list<std::pair<std::string_view, json::Ordered>> members);

json::Ordered no_client_answer(const Frame& frame);
json::Ordered failure_answer(const Frame& frame, const olv_dashboard::Status& status);
// {"status": "ok"}
json::Ordered plain_success();
// A ReplyAnswer: {"message": the reply's status, "result": its result, "status": "ok"}
template <class Reply>
json::Ordered reply_success(const Reply& reply) {
  return write_json(ReplyAnswer{.message = reply.status, .result = reply.result});
}

// {"status": "ok"}, whatever the reply holds.
struct ignore_reply {
  template <class Reply>
  json::Ordered operator()(const Reply&) const {
    return plain_success();
  }
};
// {id key: the reply's created_id, "status": "ok"}, the id under the key of
// the answer record A (CreatedIdAnswer, CreatedAgentAnswer, CreatedModelAnswer).
template <class A>
struct created_success {
  template <class Reply>
  json::Ordered operator()(const Reply& reply) const {
    return write_json(A{reply.created_id});
  }
};

// The reply form of the resource commands: the request is built once a client
// was found, and a failure is the JSON string "<Label> error: " + status text.
constexpr Frame reply_form(std::string_view prefix) {
  return Frame{.failure = Failure::text,
               .prefix = prefix,
               .no_client_key = "get_client_not_defined",
               .authorize_after_lock = true};
}

// ---- The frame ------------------------------------------------------------------

// Runs operation K with `message` under the slot's write lock and answers with
// `success(reply)` (a json::Ordered that resolves the call, or an Answer when
// the reply itself can still reject it) or the frame's
// failure forms. Nothing is sent when the slot is empty or the token cannot
// be carried.
template <std::size_t K, class Success>
Answer run_in_frame(command_bindings::CommandContext& ctx, const Frame& frame, std::string_view token,
                    typename olv_dashboard::Op<K>::Request message, Success&& success) {
  using Request = olv_dashboard::transport::Request<typename olv_dashboard::Op<K>::Request>;
  Request request{std::move(message), {}, {}};
  if (!frame.authorize_after_lock) {
    if (auto added = olv_dashboard::add_authorization(request, token); !added)
      return std::unexpected(failure_answer(frame, added.error()));
  }
  auto slot = ctx.state.dashboard_client->write();
  if (!slot->has_value()) return std::unexpected(no_client_answer(frame));
  if (frame.authorize_after_lock) {
    if (auto added = olv_dashboard::add_authorization(request, token); !added)
      return std::unexpected(failure_answer(frame, added.error()));
  }
  auto result = (*slot)->client().template call<K>(std::move(request));
  if (!result) return std::unexpected(failure_answer(frame, result.error()));
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(success(result->message))>, Answer>) {
    return success(result->message);
  } else {
    return json::Ordered(success(result->message));
  }
}

}  // namespace olv::dashboard_commands
