#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "platform/json/error.h"
#include "platform/json/node.h"

namespace olv::json {

// Parses exactly one JSON value (blanks around it allowed) into a Value. Syntax
// errors read like "expected `,` or `}` at line 1 column 9", "EOF while parsing
// a value at line 1 column 0" or "trailing characters at line 2 column 1".
// Nesting deeper than 127 levels fails with "recursion limit exceeded".
Result<Value> parse(std::string_view text);

// Reads a text whose root is an array one element at a time, for large
// listings of which a reader needs a few members: objects at every depth keep
// only the members under `keys` (the others are checked, never built), and
// each element goes to `on_element` as soon as it is read, then is dropped.
// The text is checked as parse() checks it, with the same failures; a failure
// can come after some elements were given, so a caller keeps what it gathered
// only on success. A root that is not an array fails with
// "invalid type: map, expected a sequence" (or the kind it is).
Status for_each_element(std::string_view text, std::span<const std::string_view> keys,
                        const std::function<void(Node)>& on_element);

// A parsed text kept for reading records straight from it: members stay in
// document order, a repeated key stays repeated (so a reader can refuse it
// with "duplicate field `x`"), and failures carry their line and column.
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Node root() const noexcept;

 private:
  friend Result<Document> parse_document(std::string_view text);
  explicit Document(std::unique_ptr<detail::DocData> data);
  std::unique_ptr<detail::DocData> data_;
};

// Parses like parse(), keeping the text's order, repeated keys and positions.
Result<Document> parse_document(std::string_view text);

}  // namespace olv::json
