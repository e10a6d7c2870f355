/*
 * Reads typed values out of parsed nodes: plain readers for scalars, and two tables, Struct and
 * Variants, that callers fill with keys or tags and callbacks, then run against a node. Struct
 * matches an object's members or an array's positions to its fields; Variants picks one entry by
 * tag and passes the body to its callback. The first failure stops the reading and comes back as
 * std::unexpected, so targets written before it keep their new values.
 */
#include "platform/json/read.h"

#include <array>

namespace olv::json {

// The kind is tested first and out written last, so a failed read leaves out as it was. The other
// scalar readers keep this order.
Status read_json(Node n, bool& out) {
  if (!n.is_boolean()) return std::unexpected(n.invalid_type("a boolean"));
  out = n.as_bool();
  return {};
}

Status read_json(Node n, std::string& out) {
  if (!n.is_string()) return std::unexpected(n.invalid_type("a string"));
  out = std::string(n.as_string());
  return {};
}

Status read_json(Node n, double& out) {
  if (!n.is_number()) return std::unexpected(n.invalid_type("f64"));
  out = n.as_f64();
  return {};
}

Status read_json(Node n, float& out) {
  if (!n.is_number()) return std::unexpected(n.invalid_type("f32"));
  out = static_cast<float>(n.as_f64());
  return {};
}

Status check_nesting(Node n) {
  if (n.nests_deeper_than(kMaxNesting)) return std::unexpected(n.custom("recursion limit exceeded"));
  return {};
}

Status read_json(Node n, Value& out) {
  // Checked before to_value(), so a node nested too deeply is refused without being converted.
  if (auto st = check_nesting(n); !st) return st;
  out = n.to_value();
  return {};
}

// An empty object counts as unit only inside a tagged body, where it is what remains of an object
// that held just its tag.
Status read_unit(Node n) {
  if (n.is_null() || (n.in_tagged_body() && n.is_object() && n.size() == 0)) return {};
  return std::unexpected(n.invalid_type("unit"));
}

namespace detail {

// An integer above max or below zero is an invalid value; anything else, a floating 1.0 included,
// is an invalid type. The parser stores `-0` as floating, so it falls in the second group.
Status read_unsigned(Node n, std::uint64_t max, std::string_view name, std::uint64_t& out) {
  switch (n.kind()) {
    case Kind::unsigned_integer:
      if (n.as_u64() > max) return std::unexpected(n.invalid_value(name));
      out = n.as_u64();
      return {};
    case Kind::negative_integer:
      return std::unexpected(n.invalid_value(name));
    default:
      return std::unexpected(n.invalid_type(name));
  }
}

// max must not be negative, as it is compared as unsigned. Comparing before the cast means a large
// unsigned number cannot wrap into a negative one. Negative integers need only the check against
// min.
Status read_signed(Node n, std::int64_t min, std::int64_t max, std::string_view name, std::int64_t& out) {
  switch (n.kind()) {
    case Kind::unsigned_integer:
      if (n.as_u64() > static_cast<std::uint64_t>(max)) return std::unexpected(n.invalid_value(name));
      out = static_cast<std::int64_t>(n.as_u64());
      return {};
    case Kind::negative_integer:
      if (n.as_i64() < min) return std::unexpected(n.invalid_value(name));
      out = n.as_i64();
      return {};
    default:
      return std::unexpected(n.invalid_type(name));
  }
}

}  // namespace detail

// ---- Struct -------------------------------------------------------------------

Struct::Struct(std::string_view name) : name_(name) {}

// The flag selects the wording in expecting(); read() treats both kinds alike.
Struct Struct::variant(std::string_view qualified_name) {
  Struct s(qualified_name);
  s.variant_ = true;
  return s;
}

Struct& Struct::reserve(std::size_t count) {
  fields_.reserve(count);
  return *this;
}

std::string Struct::expecting() const { return (variant_ ? "struct variant " : "struct ") + std::string(name_); }

// Marks the field added last, so it must directly follow that field in the chain; with no field
// yet it does nothing. alias() works the same way.
Struct& Struct::defaulted() {
  if (!fields_.empty()) fields_.back().defaulted = true;
  return *this;
}

Struct& Struct::alias(std::string_view key) {
  if (!fields_.empty()) fields_.back().aliases.push_back(key);
  return *this;
}

Struct& Struct::defaults() {
  defaults_ = true;
  return *this;
}

Struct& Struct::deny_unknown_fields() {
  deny_unknown_ = true;
  return *this;
}

// The index returned is also the field's slot in `seen` and its position in an array. If two
// fields share a name, the one added first wins.
int Struct::find(std::string_view key) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].key == key) return static_cast<int>(i);
    for (std::string_view alias : fields_[i].aliases) {
      if (alias == key) return static_cast<int>(i);
    }
  }
  return -1;
}

Status Struct::read(Node n) const {
  if (n.is_object()) return read_object(n);
  if (n.is_array()) return read_array(n);
  return std::unexpected(n.invalid_type(expecting()));
}

Status Struct::read_object(Node n) const {
  // Which fields were met: on the stack for records of usual size.
  std::array<unsigned char, 64> seen_here{};
  std::vector<unsigned char> seen_more;
  unsigned char* seen = seen_here.data();
  // Up to 64 fields use the array; a 65th moves the flags to a zero-filled vector.
  if (fields_.size() > seen_here.size()) {
    seen_more.assign(fields_.size(), 0);
    seen = seen_more.data();
  }
  for (const Member& m : n.members()) {
    const int at = find(m.key);
    if (at < 0) {
      if (!deny_unknown_) continue;
      std::vector<std::string_view> keys;
      // The message lists the main keys only, without aliases.
      for (const Field& f : fields_) keys.push_back(f.key);
      return std::unexpected(m.at_key(unknown_field_text(m.key, keys)));
    }
    const Field& f = fields_[static_cast<std::size_t>(at)];
    // The flag belongs to the field, not the spelling, so a key and its alias in one object count
    // as a duplicate.
    if (seen[static_cast<std::size_t>(at)]) return std::unexpected(m.at_key(duplicate_field_text(f.key)));
    seen[static_cast<std::size_t>(at)] = 1;
    if (auto st = f.read(m.value); !st) return st;
  }
  // Only after the members is it known what is missing. A defaulted field keeps what its target
  // held, one with a clear callback has it called, and the first other one fails.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Field& f = fields_[i];
    if (seen[i] || f.defaulted || defaults_) continue;
    if (f.clear) {
      f.clear();
      continue;
    }
    return std::unexpected(n.missing_field(f.key));
  }
  return {};
}

// Elements fill fields in the order they were added, so reordering fields changes what an array
// means. Only defaulted fields may lack an element; clear is not consulted here. Three plain
// fields and two elements fail with length 2 against "struct P with 3 elements".
Status Struct::read_array(Node n) const {
  const std::size_t count = n.size();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Field& f = fields_[i];
    if (i < count) {
      if (auto st = f.read(n[i]); !st) return st;
      continue;
    }
    if (f.defaulted || defaults_) continue;
    const std::string expected = expecting() + " with " + std::to_string(fields_.size()) +
                                 (fields_.size() == 1 ? " element" : " elements");
    return std::unexpected(n.invalid_length(i, expected));
  }
  // Tested last, so a bad element is reported before a surplus one.
  if (count > fields_.size()) return std::unexpected(n.too_long(fields_.size()));
  return {};
}

// ---- Variants -------------------------------------------------------------------

Variants::Variants(std::string_view enum_name) : name_(enum_name) {}

// A unit entry sets only select, the other shapes only read, so shape must be checked before
// either is called.
Variants& Variants::unit(std::string_view tag, std::function<void()> select) {
  variants_.push_back(Variant{tag, Shape::unit, std::move(select), nullptr});
  return *this;
}

Variants& Variants::fields(std::string_view tag, std::function<Status(Node)> read) {
  variants_.push_back(Variant{tag, Shape::fields, nullptr, std::move(read)});
  return *this;
}

Variants& Variants::newtype(std::string_view tag, std::function<Status(Node)> read) {
  variants_.push_back(Variant{tag, Shape::newtype, nullptr, std::move(read)});
  return *this;
}

const Variants::Variant* Variants::find(std::string_view tag) const {
  for (const Variant& v : variants_) {
    if (v.tag == tag) return &v;
  }
  return nullptr;
}

std::string Variants::unknown(std::string_view tag) const {
  std::vector<std::string_view> tags;
  tags.reserve(variants_.size());
  for (const Variant& v : variants_) tags.push_back(v.tag);
  return unknown_variant_text(tag, tags);
}

// The body of a unit entry is ignored, so extra members beside the tag do no harm.
Status Variants::read_body(const Variant& v, Node body) const {
  if (v.shape == Shape::unit) {
    v.select();
    return {};
  }
  return v.read(body);
}

// Takes a bare string for a unit entry, or an object whose single key is the tag.
Status Variants::read_external(Node n) const {
  if (n.is_string()) {
    const Variant* v = find(n.as_string());
    if (v == nullptr) return std::unexpected(n.custom(unknown(n.as_string())));
    switch (v->shape) {
      case Shape::unit:
        v->select();
        return {};
      case Shape::fields:
        return std::unexpected(n.custom(invalid_type_text("unit variant", "struct variant")));
      case Shape::newtype:
        return std::unexpected(n.custom(invalid_type_text("unit variant", "newtype variant")));
    }
  }
  if (!n.is_object()) return std::unexpected(n.invalid_type("string or map"));
  const auto members = n.members();
  if (members.size() != 1) return std::unexpected(n.invalid_value("map with a single key"));
  const Member& m = members.front();
  const Variant* v = find(m.key);
  if (v == nullptr) return std::unexpected(m.at_key(unknown(m.key)));
  switch (v->shape) {
    case Shape::unit:
      // Checked before select() runs, so a bad body selects nothing.
      if (auto st = read_unit(m.value); !st) return st;
      v->select();
      return {};
    case Shape::fields:
      // A value tree holds a struct variant's body as an object only; text and
      // tagged bodies also take the positional array.
      if (m.value.is_object() || (m.value.is_array() && (m.value.from_text() || m.value.in_tagged_body()))) {
        return v->read(m.value);
      }
      return std::unexpected(m.value.invalid_type("struct variant"));
    case Shape::newtype:
      return v->read(m.value);
  }
  return {};
}

// The tag sits inside the value: under tag_key anywhere in an object, or first in an array.
// `["a",1]` picks a and leaves 1 as the body.
Status Variants::read_internal(Node n, std::string_view tag_key) const {
  const Variant* chosen = nullptr;
  Node body = n;
  if (n.is_object()) {
    bool seen = false;
    for (const Member& m : n.members()) {
      if (m.key != tag_key) continue;
      // The loop goes on after a match to catch a second tag.
      if (seen) return std::unexpected(m.at_key(duplicate_field_text(tag_key)));
      seen = true;
      if (!m.value.is_string()) return std::unexpected(m.value.invalid_type("variant identifier"));
      chosen = find(m.value.as_string());
      if (chosen == nullptr) return std::unexpected(m.value.custom(unknown(m.value.as_string())));
    }
    if (!seen) return std::unexpected(n.missing_field(tag_key));
    // With the tag still in the body, a Struct that denies unknown fields would refuse it.
    body = n.tagged_body_without_key(tag_key);
  } else if (n.is_array()) {
    if (n.size() == 0) return std::unexpected(n.missing_field(tag_key));
    const Node tag = n[0];
    if (!tag.is_string()) return std::unexpected(tag.invalid_type("variant identifier"));
    chosen = find(tag.as_string());
    if (chosen == nullptr) return std::unexpected(tag.custom(unknown(tag.as_string())));
    body = n.tagged_body_after_first();
  } else {
    return std::unexpected(n.invalid_type("internally tagged enum " + name_));
  }
  // chosen cannot be null here, as the paths that leave it unset have returned.
  return read_body(*chosen, body);
}

}  // namespace olv::json
