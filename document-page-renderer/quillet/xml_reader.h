#pragma once

// A small pull reader over one XML text: start, end, empty-element and text
// events with raw qualified names. Unlike a tree parser it tells <a/> from
// <a></a>, which the converters' rules depend on. Text events carry all
// character data between two pieces of markup with references resolved;
// CDATA sections, comments, processing instructions and declarations are
// skipped. End tags must match their start tags.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::xml {

enum class EventKind { Start, End, Empty, Text, Eof };

struct Event {
  EventKind kind = EventKind::Eof;
  std::string_view name;   // raw qualified name ("w:p") of Start/End/Empty
  std::string_view attrs;  // the raw attribute text of Start/Empty
  std::string text;        // Text: references resolved
};

struct Error {
  std::size_t position;     // byte offset in the input
  std::string description;
  // "Error at position {}: {}"
  std::string text() const;
};

class Reader {
 public:
  explicit Reader(std::string_view input) : in_(input) {}

  std::expected<Event, Error> next();

 private:
  // One piece of input: an event, or nothing for skipped markup.
  std::expected<std::optional<Event>, Error> step();
  std::expected<std::optional<Event>, Error> markup();
  Error fail(std::size_t at, std::string description) const { return {at, std::move(description)}; }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
};

// The value of the first attribute whose raw qualified name is `name`, with
// references resolved; an attribute whose value cannot be unescaped counts as
// missing.
std::optional<std::string> get_attr(const Event& element, std::string_view name);

// Resolves character and the five predefined entity references; nullopt on a
// malformed or unknown reference.
std::optional<std::string> unescape(std::string_view raw);

}  // namespace quillet::xml
