/*
 * Lets one read-only Node stand for a value in any of three trees: a Value, an Ordered value or a
 * parsed document. The node holds an untyped pointer and a source tag, and accessors switch on the
 * tag to cast the pointer back. Children are made by copying the parent, so the document link and
 * the error position of a tagged body travel down with them. A tagged body is the same node with
 * one key or the leading elements hidden, which size, indexing, lookup, the depth check and
 * copying take into account. Failures describe the value in words and gain a line and column when
 * a document is linked.
 */
#include "platform/json/node.h"

#include <algorithm>
#include <cmath>

#include "platform/json/detail/document.h"
#include "platform/json/format.h"

namespace olv::json {
namespace detail {

TextPosition position_of(const std::vector<std::size_t>& line_starts, std::size_t offset) {
  auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
  const auto line = static_cast<std::size_t>(it - line_starts.begin());
  return {line, offset - line_starts[line - 1]};
}

}  // namespace detail

namespace {

template <class J>
Kind kind_of(const J& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return Kind::boolean;
    case nlohmann::json::value_t::number_unsigned: return Kind::unsigned_integer;
    case nlohmann::json::value_t::number_integer:
      // The library stores a plain int such as 5 as a signed number, so the sign decides and not
      // the storage type; 5 counts as unsigned whichever way it was built.
      return *j.template get_ptr<const typename J::number_integer_t*>() < 0 ? Kind::negative_integer
                                                                           : Kind::unsigned_integer;
    case nlohmann::json::value_t::number_float: return Kind::floating;
    case nlohmann::json::value_t::string: return Kind::string;
    case nlohmann::json::value_t::array: return Kind::array;
    case nlohmann::json::value_t::object: return Kind::object;
    default: return Kind::null;
  }
}

// Recurses once per nesting level, so the depth has to be bounded before the call, for instance
// with nests_deeper_than().
Value doc_to_value(const detail::DocNode& d) {
  switch (d.kind) {
    case Kind::null: return Value(nullptr);
    case Kind::boolean: return Value(d.number.boolean);
    case Kind::unsigned_integer: return Value(d.number.u64);
    case Kind::negative_integer: return Value(d.number.i64);
    case Kind::floating: return Value(d.number.f64);
    case Kind::string: return Value(d.text);
    case Kind::array: {
      Value out = Value::array();
      for (const auto& item : d.items) out.push_back(doc_to_value(item));
      return out;
    }
    case Kind::object: {
      Value out = Value::object();
      // Assignment through the key makes a repeated key overwrite the earlier one: {"a":1,"a":2}
      // ends with a = 2, the same member that get() finds.
      for (const auto& m : d.members) out[m.key] = doc_to_value(m.value);
      return out;
    }
  }
  return Value(nullptr);
}

// Depth-first with an explicit stack of the containers still to look into.
template <class J>
bool tree_deeper_than(const J& root, std::size_t levels) {
  // The number beside each pointer counts the containers around it, so the root starts at 0. For
  // [[1]] and one level, the root passes with 1 and the inner array gives 2 > 1, which returns
  // true.
  std::vector<std::pair<const J*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [j, depth] = pending.back();
    pending.pop_back();
    if (!j->is_array() && !j->is_object()) continue;
    if (depth + 1 > levels) return true;
    for (const auto& item : *j) {
      // Only containers are pushed, so a long array of scalars does not grow the stack.
      if (item.is_array() || item.is_object()) pending.emplace_back(&item, depth + 1);
    }
  }
  return false;
}

// The same walk and count as tree_deeper_than for document nodes; here scalars are pushed too and
// dropped when they are popped.
bool doc_deeper_than(const detail::DocNode& root, std::size_t levels) {
  std::vector<std::pair<const detail::DocNode*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [d, depth] = pending.back();
    pending.pop_back();
    if (d->kind != Kind::array && d->kind != Kind::object) continue;
    if (depth + 1 > levels) return true;
    for (const auto& item : d->items) pending.emplace_back(&item, depth + 1);
    for (const auto& m : d->members) pending.emplace_back(&m.value, depth + 1);
  }
  return false;
}

}  // namespace

// Only the address is kept, and source_ must name the type behind it, since value(), ordered() and
// doc_node() cast without a check. doc_ stays null here, so failures carry no position.
Node::Node(const Value& value) noexcept : p_(&value), source_(Source::value) {}
Node::Node(const Ordered& value) noexcept : p_(&value), source_(Source::ordered) {}
Node::Node(const detail::DocNode* node, const detail::DocData* doc) noexcept
    : p_(node), doc_(doc), source_(Source::document) {}

// Copying the parent hands on doc_, pin_ and tagged_body_, so failures deep inside a tagged body
// still point to its pinned position. The hidden key and elements concern the parent alone;
// without the reset, a nested object using the same key would lose that member.
Node Node::child(const void* p, Source source) const noexcept {
  Node n = *this;
  n.p_ = p;
  n.source_ = source;
  n.skip_first_ = 0;
  n.skip_key_ = {};
  n.has_skip_key_ = false;
  return n;
}

Kind Node::kind() const noexcept {
  switch (source_) {
    case Source::value: return kind_of(value());
    case Source::ordered: return kind_of(ordered());
    case Source::document: return doc_node().kind;
  }
  return Kind::null;
}

bool Node::is_number() const noexcept {
  const Kind k = kind();
  return k == Kind::unsigned_integer || k == Kind::negative_integer || k == Kind::floating;
}

namespace {

// get_ptr gives null for another type instead of throwing, which lets these helpers be noexcept
// and fall back to a default.
template <class J>
bool bool_of(const J& j) noexcept {
  const auto* b = j.template get_ptr<const typename J::boolean_t*>();
  return b != nullptr && *b;
}

// An unsigned number above the signed range comes out as the negative number with the same bits;
// as_u64 casts it back.
template <class J>
std::int64_t i64_of(const J& j) noexcept {
  if (const auto* i = j.template get_ptr<const typename J::number_integer_t*>()) return *i;
  if (const auto* u = j.template get_ptr<const typename J::number_unsigned_t*>()) return static_cast<std::int64_t>(*u);
  return 0;
}

template <class J>
double f64_of(const J& j) noexcept {
  if (const auto* f = j.template get_ptr<const typename J::number_float_t*>()) return *f;
  if (const auto* i = j.template get_ptr<const typename J::number_integer_t*>()) return static_cast<double>(*i);
  if (const auto* u = j.template get_ptr<const typename J::number_unsigned_t*>()) return static_cast<double>(*u);
  return 0;
}

template <class J>
std::string_view string_of(const J& j) noexcept {
  const auto* s = j.template get_ptr<const typename J::string_t*>();
  return s != nullptr ? std::string_view(*s) : std::string_view();
}

}  // namespace

bool Node::as_bool() const noexcept {
  switch (source_) {
    case Source::value: return bool_of(value());
    case Source::ordered: return bool_of(ordered());
    case Source::document: return doc_node().kind == Kind::boolean && doc_node().number.boolean;
  }
  return false;
}

std::uint64_t Node::as_u64() const noexcept {
  switch (source_) {
    // The cast undoes the signed detour of i64_of: 18446744073709551615 travels as -1 and comes
    // back unchanged.
    case Source::value: return static_cast<std::uint64_t>(i64_of(value()));
    case Source::ordered: return static_cast<std::uint64_t>(i64_of(ordered()));
    case Source::document: return doc_node().kind == Kind::unsigned_integer ? doc_node().number.u64 : 0;
  }
  return 0;
}

std::int64_t Node::as_i64() const noexcept {
  switch (source_) {
    case Source::value: return i64_of(value());
    case Source::ordered: return i64_of(ordered());
    case Source::document: return doc_node().kind == Kind::negative_integer ? doc_node().number.i64 : 0;
  }
  return 0;
}

double Node::as_f64() const noexcept {
  switch (source_) {
    case Source::value: return f64_of(value());
    case Source::ordered: return f64_of(ordered());
    case Source::document: {
      const detail::DocNode& d = doc_node();
      if (d.kind == Kind::unsigned_integer) return static_cast<double>(d.number.u64);
      if (d.kind == Kind::negative_integer) return static_cast<double>(d.number.i64);
      return d.kind == Kind::floating ? d.number.f64 : 0;
    }
  }
  return 0;
}

// The characters are not copied, so the result is usable only while the viewed value lives and
// stays unchanged.
std::string_view Node::as_string() const noexcept {
  switch (source_) {
    case Source::value: return string_of(value());
    case Source::ordered: return string_of(ordered());
    case Source::document: return doc_node().text;
  }
  return {};
}

std::size_t Node::size() const noexcept {
  const Kind k = kind();
  if (k == Kind::array) {
    std::size_t n = 0;
    switch (source_) {
      case Source::value: n = value().size(); break;
      case Source::ordered: n = ordered().size(); break;
      case Source::document: n = doc_node().items.size(); break;
    }
    // An empty array with a hidden first element counts as 0; a bare subtraction would wrap to a
    // huge size.
    return n > skip_first_ ? n - skip_first_ : 0;
  }
  if (k != Kind::object) return 0;
  switch (source_) {
    // count() is 0 when the hidden key is absent, so the size is reduced only for a member that
    // exists.
    case Source::value: return value().size() - (has_skip_key_ ? value().count(skip_key_) : 0);
    case Source::ordered: return ordered().size() - (has_skip_key_ ? ordered().count(skip_key_) : 0);
    case Source::document: {
      const auto& ms = doc_node().members;
      if (!has_skip_key_) return ms.size();
      // A document may repeat a key, so every occurrence of the hidden one is left out, matching
      // what members() returns.
      return static_cast<std::size_t>(
          std::count_if(ms.begin(), ms.end(), [&](const detail::DocMember& m) { return m.key != skip_key_; }));
    }
  }
  return 0;
}

Node Node::operator[](std::size_t i) const {
  // Indexes count visible elements: with one element hidden, index 0 reads stored element 1. The
  // range is not checked, so the caller must keep i below size().
  const std::size_t at = i + skip_first_;
  switch (source_) {
    case Source::value: return child(&value()[at], Source::value);
    case Source::ordered: return child(&ordered()[at], Source::ordered);
    case Source::document: return child(&doc_node().items[at], Source::document);
  }
  return *this;
}

std::vector<Member> Node::members() const {
  std::vector<Member> out;
  if (kind() != Kind::object) return out;
  switch (source_) {
    case Source::value: {
      // Taken by reference, because the members returned hold views of these keys and pointers to
      // these values; a local copy would leave them dangling.
      const auto& map = value().get_ref<const Value::object_t&>();
      out.reserve(map.size());
      for (const auto& [k, v] : map) {
        // Tree values have no key position; the 0 goes unused, as at_key adds no position without
        // a document.
        if (!skips(k)) out.push_back(Member(k, child(&v, Source::value), 0));
      }
      break;
    }
    case Source::ordered: {
      const auto& map = ordered().get_ref<const Ordered::object_t&>();
      out.reserve(map.size());
      for (const auto& [k, v] : map) {
        if (!skips(k)) out.push_back(Member(k, child(&v, Source::ordered), 0));
      }
      // Values are read in ascending byte order of their keys, whatever order built them.
      std::stable_sort(out.begin(), out.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
      break;
    }
    case Source::document:
      out.reserve(doc_node().members.size());
      for (const auto& m : doc_node().members) {
        // Repeated keys are kept, each with its own position, so a reader can report the second
        // one where it stands.
        if (!skips(m.key)) out.push_back(Member(m.key, child(&m.value, Source::document), m.key_pos));
      }
      break;
  }
  return out;
}

std::optional<Node> Node::get(std::string_view key) const {
  // A hidden tag key is reported as absent even though the underlying object holds it, in line
  // with size() and members().
  if (kind() != Kind::object || skips(key)) return std::nullopt;
  switch (source_) {
    case Source::value: {
      const auto& map = value().get_ref<const Value::object_t&>();
      auto it = map.find(key);
      if (it == map.end()) return std::nullopt;
      return child(&it->second, Source::value);
    }
    case Source::ordered: {
      const auto& map = ordered().get_ref<const Ordered::object_t&>();
      // Ordered objects are not sorted by key, so this is a linear scan; for many keys of a large
      // object, one pass over members() is cheaper.
      for (auto it = map.rbegin(); it != map.rend(); ++it) {
        if (it->first == key) return child(&it->second, Source::ordered);
      }
      return std::nullopt;
    }
    case Source::document: {
      const auto& ms = doc_node().members;
      // Searched from the back so that the last of several equal keys wins, as it does when the
      // document is copied into a Value.
      for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
        if (it->key == key) return child(&it->value, Source::document);
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// An empty path returns this node. The walk stops at the first key not found, and a scalar on the
// way ends it too: in {"a":{"b":1}} the path a, b reaches 1, while a, b, c gives nothing.
std::optional<Node> Node::get(std::initializer_list<std::string_view> path) const {
  std::optional<Node> at = *this;
  for (std::string_view key : path) {
    at = at->get(key);
    if (!at) return std::nullopt;
  }
  return at;
}

bool Node::nests_deeper_than(std::size_t levels) const {
  if (has_skip_key_ || skip_first_ > 0) {
    // A tagged body: one level here, then its members or elements.
    if (levels == 0) return is_array() || is_object();
    // levels is at least 1 from here on, so levels - 1 cannot wrap. Going through members() and
    // operator[] keeps the hidden part out of the check, and since child() clears the hiding, the
    // nested calls take the walks with an explicit stack below.
    if (kind() == Kind::object) {
      for (const Member& m : members()) {
        if (m.value.nests_deeper_than(levels - 1)) return true;
      }
      return false;
    }
    for (std::size_t i = 0; i < size(); ++i) {
      if ((*this)[i].nests_deeper_than(levels - 1)) return true;
    }
    return false;
  }
  switch (source_) {
    case Source::value: return tree_deeper_than(value(), levels);
    case Source::ordered: return tree_deeper_than(ordered(), levels);
    case Source::document: return doc_deeper_than(doc_node(), levels);
  }
  return false;
}

Value Node::to_value() const {
  if (has_skip_key_ || skip_first_ > 0) {
    // A tagged body: the object without its tag, or the array after it.
    if (kind() == Kind::object) {
      Value out = Value::object();
      // Members come in reading order, so a later duplicate in a document replaces the earlier
      // one, as in doc_to_value.
      for (const Member& m : members()) out[std::string(m.key)] = m.value.to_value();
      return out;
    }
    Value out = Value::array();
    for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i].to_value());
    return out;
  }
  switch (source_) {
    case Source::value: return value();
    // Converting to Value rebuilds the objects with sorted keys, so insertion order is lost in the
    // copy.
    case Source::ordered: return Value(ordered());
    case Source::document: return doc_to_value(doc_node());
  }
  return Value(nullptr);
}

std::string Node::unexpected() const {
  switch (kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return as_bool() ? "boolean `true`" : "boolean `false`";
    // The kind picks the accessor: as_u64 prints numbers above the signed range correctly, and
    // as_i64 keeps the minus sign in the next case.
    case Kind::unsigned_integer: return "integer `" + std::to_string(as_u64()) + "`";
    case Kind::negative_integer: return "integer `" + std::to_string(as_i64()) + "`";
    case Kind::floating: return "floating point `" + display_f64(as_f64()) + "`";
    // Clipped before quoting, so the limit counts characters of the argument and not of its
    // escapes. The "…" lands inside the quotes, and the result can be longer than the limit when
    // many characters are escaped.
    case Kind::string: return "string " + debug_quoted(clip_argument(as_string()));
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "null";
}

Error Node::locate_at(std::string message, std::size_t offset) const {
  if (doc_ == nullptr) return Error(std::move(message));
  // A pin overrides the offset passed in, so all failures within a tagged body report the same
  // place.
  if (pin_ != npos) offset = pin_;
  const auto pos = detail::position_of(doc_->line_starts, offset);
  return Error(std::move(message), pos.line, pos.column);
}

Error Node::locate(std::string message, Where where) const {
  if (doc_ == nullptr) return Error(std::move(message));
  // The cast relies on doc_ being set only for document nodes: their constructor sets it, and
  // child() passes it on together with the document source.
  const detail::DocNode& d = doc_node();
  const bool container = d.kind == Kind::array || d.kind == Kind::object;
  // A mistyped scalar is reported after it; a mistyped container where it opens.
  return locate_at(std::move(message), where == Where::start && container ? d.begin : d.end);
}

// Of the helpers here, this one asks for the start, which matters only for arrays and objects; the
// others point to the end of the value whatever its kind.
Error Node::invalid_type(std::string_view expected) const {
  return locate(invalid_type_text(unexpected(), expected), Where::start);
}

Error Node::invalid_value(std::string_view expected) const {
  return locate(invalid_value_text(unexpected(), expected), Where::end);
}

Error Node::invalid_length(std::size_t length, std::string_view expected) const {
  return locate(invalid_length_text(length, expected), Where::end);
}

Error Node::missing_field(std::string_view key) const { return locate(missing_field_text(key), Where::end); }

Error Node::custom(std::string message) const { return locate(std::move(message), Where::end); }

// Call this only when used is less than size(), since the document branch reads the first element
// left over. For a plain value, 3 elements with 2 used gives "invalid length 3, expected fewer
// elements in array".
Error Node::too_long(std::size_t used) const {
  const std::size_t length = size();
  // Checked first, so a tagged body read from text also gets the length message and not "trailing
  // characters".
  if (tagged_body_) {
    const std::string expected =
        used == 1 ? std::string("1 element in sequence") : std::to_string(used) + " elements in sequence";
    return locate(invalid_length_text(length, expected), Where::end);
  }
  if (doc_ != nullptr && source_ == Source::document) {
    // used counts visible elements, so the hidden ones are added to reach the stored index.
    const detail::DocNode& extra = doc_node().items[skip_first_ + used];
    // The position lies one past the first byte of the extra element, capped at the document
    // length. No pin interferes, because pins are set only together with tagged_body_.
    return locate_at("trailing characters", std::min(doc_->length, extra.begin + 1));
  }
  return locate(invalid_length_text(length, "fewer elements in array"), Where::end);
}

Node Node::tagged_body_without_key(std::string_view tag_key) const {
  Node n = *this;
  n.has_skip_key_ = true;
  // Only a view of the key is stored, so its characters must outlive this node and the copies made
  // from it.
  n.skip_key_ = tag_key;
  n.tagged_body_ = true;
  // The end of the whole tagged value becomes the position for failures inside it. A pin already
  // set is kept, so with nested tagged values the outermost one decides.
  if (doc_ != nullptr && pin_ == npos) n.pin_ = doc_node().end;
  return n;
}

Node Node::tagged_body_after_first() const {
  Node n = *this;
  // Adds to the count instead of setting it, so a view that already hides its first element hides
  // the next one as well.
  n.skip_first_ += 1;
  n.tagged_body_ = true;
  if (doc_ != nullptr && pin_ == npos) n.pin_ = doc_node().end;
  return n;
}

// Goes through the value's node to reach the document link, so a pin inherited from a tagged body
// takes precedence over the key position here too.
Error Member::at_key(std::string message) const { return value.locate_at(std::move(message), key_pos_); }

}  // namespace olv::json
