/*
 * Keeps one entry for each known command and checks the JSON arguments of a call against the
 * command's signature. Entries sit in a vector in signature order, and a name is looked up through
 * a map of positions in that vector. Registration faults are collected and come out later as one
 * text from complete(). An argument check runs from check_args through check_value to check_one,
 * and the first failure comes back as the rejection text. No method locks, so registration must
 * not overlap with lookups on other threads.
 */
#include "src/command_bindings/table.h"

#include <cstdint>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <limits>
#include <string>
#include <utility>

#include "platform/json/format.h"
#include "src/command_bindings/answers.h"
#include "src/command_bindings/describe.h"
#include "src/command_bindings/url_arg.h"

namespace olv::command_bindings {

namespace {

template <class T>
json::Status read_as(json::Node n) {
  using json::read_json;
  T out{};
  // The value is thrown away and only the status counts. The unqualified call also finds a
  // read_json declared in T's own namespace.
  return read_json(n, out);
}

}  // namespace

Table::Table() {
  const auto& all = signatures();
  entries_.reserve(all.size());
  for (const Signature& sig : all) {
    by_name_.emplace(std::string(sig.name), entries_.size());
    // The entry keeps a pointer to the signature, so what signatures() returns must outlive the
    // table. The position was taken from the size just before this push: the first command gets 0.
    entries_.push_back(Entry{&sig, {}, false, {}});
  }
  // The answer records of every family; each family describes its own.
  describe<StatusAnswer>(*this, kStatusAnswerDoc, "olv::command_bindings");
}

void Table::bind(std::string_view name, Handler body) {
  auto it = by_name_.find(name);
  if (it == by_name_.end() || !body) {
    // Entries of bad_binds_ are never removed, so a later good bind of the same name does not
    // clear the fault. An empty body leaves an earlier one in place.
    bad_binds_.emplace_back(name);
    return;
  }
  entries_[it->second].body = std::move(body);
  entries_[it->second].bound = true;
}

void Table::on_arrival(std::string_view name, Arrival arrive) {
  auto it = by_name_.find(name);
  if (it == by_name_.end() || !arrive) {
    bad_binds_.emplace_back(name);
    return;
  }
  entries_[it->second].arrive = std::move(arrive);
}

std::expected<void, std::string> Table::complete() const {
  std::vector<std::string_view> unbound;
  for (const Entry& e : entries_) {
    if (!e.bound) unbound.push_back(e.sig->name);
  }
  if (unbound.empty() && bad_binds_.empty()) return {};
  std::string text = "the command table is incomplete:";
  if (!unbound.empty()) text += fmt::format(" no body for {}", fmt::join(unbound, ", "));
  if (!unbound.empty() && !bad_binds_.empty()) text += ";";
  if (!bad_binds_.empty()) text += fmt::format(" bodies for no command or empty: {}", fmt::join(bad_binds_, ", "));
  return std::unexpected(std::move(text));
}

void Table::set_type_reader(std::string_view type_name, TypeReader reader) {
  type_readers_.insert_or_assign(std::string(type_name), std::move(reader));
}

void Table::describe_type(TypeDescription description) {
  for (auto& known : type_descriptions_) {
    if (known.name == description.name) {
      // The replacement takes the place of the old description, so the order stays that of first
      // registration.
      known = std::move(description);
      return;
    }
  }
  type_descriptions_.push_back(std::move(description));
}

const Table::Entry* Table::find(std::string_view name) const {
  auto it = by_name_.find(name);
  // The pointer stays good for the life of the table, because entries_ grows only in the
  // constructor.
  return it == by_name_.end() ? nullptr : &entries_[it->second];
}

json::Status Table::check_one(const ParamType& type, json::Node n) const {
  using K = ParamType::Kind;
  switch (type.kind) {
    case K::text: return read_as<std::string>(n);
    case K::boolean: return read_as<bool>(n);
    case K::u8: return read_as<std::uint8_t>(n);
    case K::u32: return read_as<std::uint32_t>(n);
    case K::u64: return read_as<std::uint64_t>(n);
    case K::size: {
      std::uint64_t out = 0;
      return json::detail::read_unsigned(n, std::numeric_limits<std::size_t>::max(), "usize", out);
    }
    case K::f64: return read_as<double>(n);
    case K::json: return {};
    case K::path:
      if (!n.is_string()) return std::unexpected(n.invalid_type("path string"));
      return {};
    case K::url: return read_as<url::Url>(n);
    case K::url_text_pair: return read_as<std::pair<url::Url, std::string>>(n);
    case K::named: {
      auto it = type_readers_.find(type.name);
      // Without a registered reader the value passes. A registered reader is called untested, so
      // it must not be empty.
      return it == type_readers_.end() ? json::Status{} : it->second(n);
    }
  }
  return {};
}

json::Status Table::check_value(const ParamType& type, json::Node n) const {
  if (!type.list) return check_one(type, n);
  if (!n.is_array()) return std::unexpected(n.invalid_type("a sequence"));
  for (std::size_t i = 0; i < n.size(); ++i)
    if (auto st = check_one(type, n[i]); !st) return st;
  return {};
}

std::optional<std::string> Table::check_args(const Signature& sig, const json::Value& payload, bool raw) const {
  auto reject = [&](std::string_view key, std::string_view cause) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, sig.name, cause);
  };
  // Nothing below may walk a value nested past the limit, whatever its key.
  if (payload.is_object()) {
    for (const auto& [key, value] : payload.items()) {
      if (auto st = json::check_nesting(json::Node(value)); !st) return reject(json::clip_argument(key), st.error().message());
    }
  }
  for (const Param& p : sig.params) {
    // A bytes call is turned down at the first parameter, even an optional one; a command without
    // parameters accepts it.
    if (raw) {
      return reject(p.key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                       sig.name, p.key));
    }
    // Stays null for a payload that is no object, so `[1]` is treated like an object without keys.
    const json::Value* value = nullptr;
    if (payload.is_object()) {
      auto it = payload.find(p.key);
      if (it != payload.end()) value = &*it;
    }
    // Null means absent only for an optional parameter. For a required one it goes on to the type
    // check, where text refuses it and plain JSON takes it.
    if (!value || (p.optional && value->is_null())) {
      if (p.optional) continue;
      return reject(p.key, fmt::format("command {} missing required key {}", sig.name, p.key));
    }
    if (auto st = check_value(p.type, json::Node(*value)); !st) return reject(p.key, st.error().message());
  }
  return std::nullopt;
}

}  // namespace olv::command_bindings
