#pragma once

// A small pull reader over one XML text: start, end, empty-element and text
// events. Unlike a tree parser it tells <a/> from <a></a>, which the
// converters' rules depend on, and it can read a part as it inflates, block
// by block, so a large sheet is never held whole. Text events carry all
// character data between two pieces of markup with references resolved;
// CDATA sections, comments, processing instructions and declarations are
// skipped: a document type's entities are never expanded. End tags must match their start tags.
//
// Names are matched by namespace, never by the prefix a file happens to use:
// an element or attribute of a namespace the converters read is named with
// that namespace's usual prefix ("w:p" for a WordprocessingML paragraph
// whether the file wrote <w:p>, <ns0:p> or <p xmlns="...">). Names of other
// namespaces get a prefix of their own ("ns0:") that matches nothing; a
// prefix the file never binds keeps its name as written.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillet::xml {

enum class EventKind { Start, End, Empty, Text, Eof };

// The namespace bindings in force at the current element.
class Scope {
 public:
  // The usual prefix of the namespace `prefix` is bound to ("" for the
  // default namespace); "" when it is bound to no namespace, nullptr when the
  // file does not bind it.
  const std::string* canonical(std::string_view prefix) const;

 private:
  friend class Reader;
  struct Binding {
    std::string prefix;
    std::string canonical;
    std::size_t depth;  // of the element that declares it
  };
  void bind(std::string_view prefix, std::string_view uri, std::size_t depth);
  void unwind(std::size_t depth);

  std::vector<Binding> bindings_;  // in the order made
  // Each prefix's bindings (indices into bindings_), the one in force last,
  // so a lookup does not grow with the number of bindings in force.
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_prefix_;
  std::size_t generation_ = 0;  // changes with every binding made or ended
  std::unordered_map<std::string, std::size_t> unknown_;  // URIs of other namespaces, numbered in the order met
};

struct Attribute {
  std::string_view name;  // as written
  std::string_view raw;   // the value as written, references unresolved
};

struct Event {
  EventKind kind = EventKind::Eof;
  std::string_view name;                   // of Start/End/Empty, with its prefix chosen by namespace
  std::span<const Attribute> attributes;   // of Start/Empty
  std::string text;                        // Text: references resolved
  const Scope* scope = nullptr;
};

struct Error {
  std::size_t position;     // byte offset in the input
  std::string description;
  // "Error at position {}: {}"
  std::string text() const;
};

struct Options {
  // CDATA sections as text and line ends as "\n", as XML processors report
  // character data (workbook cells); the document converters see neither.
  bool character_data = false;
};

// More input for a reader: the next block, empty at the end, or a failure's text.
using Source = std::function<std::expected<std::string_view, std::string>()>;

// An event's views (name, attributes, scope) stay valid until the next call.
class Reader {
 public:
  explicit Reader(std::string_view input, Options options = {});
  explicit Reader(Source source, Options options = {});

  std::expected<Event, Error> next();

 private:
  enum class Step { event, skipped, incomplete };

  std::expected<Step, Error> step(Event& ev);
  std::expected<Step, Error> markup(Event& ev);
  std::expected<bool, Error> more();
  std::string_view top() const;
  // The element's name with its namespace's usual prefix.
  std::string_view canonical_name(std::string_view raw);
  void pop();
  std::string character_data(std::string_view raw) const;
  Error fail(std::size_t at, std::string description) const { return {base_ + at, std::move(description)}; }

  Options options_;
  Source source_;
  bool input_done_ = true;  // no more blocks to come
  std::string buf_;         // read blocks not yet consumed (block mode)
  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t base_ = 0;    // offset of in_[0] in the whole input
  // The open elements' names, raw and rewritten, one after another; the
  // element an End event reports leaves them at the next call.
  struct Open {
    std::size_t raw, canonical;
  };
  std::string open_raw_, open_canonical_;
  std::vector<Open> open_;
  bool closing_ = false;
  std::vector<Attribute> attributes_;
  Scope scope_;
  // Names rewritten lately, while the bindings stay as they were.
  struct Rewritten {
    std::string raw, canonical;
    bool same = false;  // the name needs no rewriting
  };
  std::vector<Rewritten> rewritten_;
  std::size_t rewritten_generation_ = 0;
};

// The value of the element's first attribute named `name` ("w:val" names the
// WordprocessingML attribute val, "Id" an attribute without namespace), with
// references resolved; an attribute whose value cannot be unescaped counts as
// missing.
std::optional<std::string> get_attr(const Event& element, std::string_view name);

// Resolves character and the five predefined entity references; a reference
// to any other entity (one a document type declares) reads as nothing.
// Nullopt on a malformed reference.
std::optional<std::string> unescape(std::string_view raw);

}  // namespace quillet::xml
