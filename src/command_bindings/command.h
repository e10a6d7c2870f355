#pragma once

// What a command body sees and answers.
//
// A body is a function
//
//   Answer my_command(CommandContext& ctx, const Args& args);
//
// registered on the table by name (see table.h). Its parameters have been read
// and checked against its signature before it runs, so args.get<T>(key) gives
// the value. Events go through ctx.host; the state slots are in ctx.state.

#include <any>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json/node.h"
#include "platform/json/read.h"
#include "src/command_bindings/signature.h"
#include "src/state/host.h"
#include "src/state/slots.h"

namespace olv::command_bindings {

// A command's outcome: its value resolves the call, its error rejects it. A
// command that answers nothing returns json::Ordered(nullptr); a text error
// is a JSON string.
using Answer = std::expected<json::Ordered, json::Ordered>;

inline Answer nothing() { return json::Ordered(nullptr); }
inline Answer fail(std::string text) { return std::unexpected(json::Ordered(std::move(text))); }

// The answer of a call whose body returned before it had one: given once,
// from any thread. Dropped without one, it rejects the call.
using Responder = std::move_only_function<void(Answer)>;

struct CommandContext {
  std::string_view command;      // the command's name
  state::AppState state;         // the five shared slots
  std::shared_ptr<state::Host> host;
  std::string window = "main";   // label of the calling window
  // What the command's arrival step gave (Table::on_arrival); empty when it
  // has none.
  std::any arrival;

  // For an asynchronous command that waits on outside work (a program it
  // started, say): the body takes the call's answer, hands it to that work
  // and returns at once, so that the wait holds no thread of the shared
  // runtime; what the body returns is then ignored. Empty for a synchronous
  // command. Set by the dispatcher.
  std::function<Responder()> answer_later;

  // The event to the calling window only; the error when that window no
  // longer exists.
  std::expected<void, std::string> emit_to_window(std::string_view event, json::Ordered payload) const {
    return host->emit_to_checked(window, event, std::move(payload));
  }
};

// The call's arguments, read by key. Every key of the command's signature has
// been checked before the body runs; keys outside it are not readable.
class Args {
 public:
  Args(const Signature& sig, const json::Value& payload) : sig_(&sig), payload_(&payload) {}

  // The value under key; none (std::optional) when an optional key is absent
  // or null, and T{} for such a key when T is not an optional. T is the C++
  // form of the parameter's type: std::string, bool,
  // std::uint8_t/std::uint32_t/std::uint64_t, double, json::Value,
  // std::vector<...>, url::Url (see url_arg.h), or a record with a read_json.
  // A present value that T cannot be read from (a body that reads a key as
  // another type than its signature declares) throws ArgsError: the body
  // stops there and the dispatcher rejects the call with its text.
  template <class T>
  T get(std::string_view key) const {
    auto r = read<T>(key);
    if (r) return std::move(*r);
    if (!has(key)) return T{};
    throw_unreadable(key, r.error());
  }

  // As get(), with the reader's failure.
  template <class T>
  json::Result<T> read(std::string_view key) const {
    const json::Value* v = find(key);
    static const json::Value null_value;
    return json::read<T>(v ? json::Node(*v) : json::Node(null_value));
  }

  // The raw value under key; null when absent.
  const json::Value* find(std::string_view key) const;
  bool has(std::string_view key) const {
    const json::Value* v = find(key);
    return v && !v->is_null();
  }

  const Signature& signature() const { return *sig_; }
  const json::Value& payload() const { return *payload_; }

 private:
  [[noreturn]] void throw_unreadable(std::string_view key, const json::Error& error) const;

  const Signature* sig_;
  const json::Value* payload_;
};

// A value that a body could not read as the type it asked for; what() is
// "invalid args `key` for command `name`: cause".
class ArgsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace olv::command_bindings
