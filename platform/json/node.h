#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/error.h"

namespace olv::json {

// A JSON value tree. Objects keep their keys in ascending byte order, so text
// made from a Value lists keys sorted; of a key repeated in parsed text the
// last occurrence counts.
using Value = nlohmann::json;
// A JSON value tree whose objects keep insertion order: records written in
// declaration order.
using Ordered = nlohmann::ordered_json;

// How deep arrays and objects may nest in a value taken in, as in text
// (see parse.h). Deeper values are refused with "recursion limit exceeded"
// before anything walks them recursively.
inline constexpr std::size_t kMaxNesting = 127;

// Number kinds stay apart: non-negative integers are unsigned, negative ones
// signed, everything with a fraction or exponent (and -0) floating.
enum class Kind { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };

namespace detail {
struct DocNode;
struct DocData;
}  // namespace detail

struct Member;
class Variants;

// A read-only view of one JSON value being read: a Value, an Ordered value or
// a node of a parsed Document (see parse.h). The viewed value must outlive the
// Node. Readers take Nodes so that the same reader serves values and text;
// values read from text add " at line L column C" to their failures, keep the
// document's member order and let repeated keys be seen.
class Node {
 public:
  Node(const Value& value) noexcept;    // NOLINT: implicit by design
  Node(const Ordered& value) noexcept;  // NOLINT: implicit by design

  Kind kind() const noexcept;
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_boolean() const noexcept { return kind() == Kind::boolean; }
  bool is_number() const noexcept;
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }

  // Scalar access for the matching kind; another kind gives false, 0 or "".
  bool as_bool() const noexcept;
  std::uint64_t as_u64() const noexcept;  // unsigned_integer
  std::int64_t as_i64() const noexcept;   // negative_integer
  double as_f64() const noexcept;         // any number, converted
  std::string_view as_string() const noexcept;

  // Elements of an array, members of an object, 0 otherwise.
  std::size_t size() const noexcept;
  // The i-th array element; i < size().
  Node operator[](std::size_t i) const;
  // Object members in reading order: ascending byte order of the keys for
  // values, document order (repeated keys included) for parsed text.
  std::vector<Member> members() const;
  // The member under key (the last one when a text repeats it); none when this
  // is not an object or lacks the key.
  std::optional<Node> get(std::string_view key) const;
  // get() through nested objects.
  std::optional<Node> get(std::initializer_list<std::string_view> path) const;

  // True when arrays and objects nest more than `levels` deep here (an array
  // of scalars is one level). Walks without recursion, so any depth is safe.
  bool nests_deeper_than(std::size_t levels) const;

  // A copy as a Value. Values nested deeper than kMaxNesting are copied by
  // recursion: check them with nests_deeper_than() first.
  Value to_value() const;

  // How the value is described in failures: "null", "boolean `true`",
  // "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
  std::string unexpected() const;

  // Failures about this value, positioned when it came from text.
  Error invalid_type(std::string_view expected) const;
  Error invalid_value(std::string_view expected) const;
  Error invalid_length(std::size_t length, std::string_view expected) const;
  Error missing_field(std::string_view key) const;
  Error custom(std::string message) const;
  // An array that holds more elements than the `used` ones a reader took:
  // "invalid length N, expected fewer elements in array" for values; inside an
  // internally tagged enum "... expected M elements in sequence"; from text
  // "trailing characters" at the first element too many.
  Error too_long(std::size_t used) const;

  // True when the value came from a parsed Document.
  bool from_text() const noexcept { return doc_ != nullptr; }
  // True inside the body of an internally tagged enum, where a unit also
  // reads from an empty object and a struct variant from an array.
  bool in_tagged_body() const noexcept { return tagged_body_; }

 private:
  friend class Document;
  friend class Variants;
  friend struct Member;
  // The object without its tag key, or the array without its first element,
  // as the body of an internally tagged enum variant.
  Node tagged_body_without_key(std::string_view tag_key) const;
  Node tagged_body_after_first() const;
  enum class Source : std::uint8_t { value, ordered, document };
  enum class Where : std::uint8_t { start, end };

  Node(const detail::DocNode* node, const detail::DocData* doc) noexcept;
  Node child(const void* p, Source source) const noexcept;
  const Value& value() const noexcept { return *static_cast<const Value*>(p_); }
  const Ordered& ordered() const noexcept { return *static_cast<const Ordered*>(p_); }
  const detail::DocNode& doc_node() const noexcept { return *static_cast<const detail::DocNode*>(p_); }
  bool skips(std::string_view key) const noexcept { return has_skip_key_ && key == skip_key_; }
  Error locate(std::string message, Where where) const;
  Error locate_at(std::string message, std::size_t offset) const;

  const void* p_ = nullptr;
  const detail::DocData* doc_ = nullptr;  // set for values read from text
  std::size_t pin_ = npos;                // text inside a tagged body: where its failures point
  std::size_t skip_first_ = 0;            // array view without its first elements
  std::string_view skip_key_;             // object view without this key
  Source source_ = Source::value;
  bool has_skip_key_ = false;
  bool tagged_body_ = false;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

// One object member as members() gives it.
struct Member {
  std::string_view key;
  Node value;

  // A failure about the key itself ("duplicate field `x`"), positioned just
  // after the key when it came from text.
  Error at_key(std::string message) const;

 private:
  friend class Node;
  Member(std::string_view k, Node v, std::size_t key_pos) : key(k), value(v), key_pos_(key_pos) {}
  std::size_t key_pos_ = 0;
};

}  // namespace olv::json
