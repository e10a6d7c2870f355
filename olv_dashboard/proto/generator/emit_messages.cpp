// Emits the message types and their binary codec.
#include <fmt/format.h>

#include "olv_dashboard/proto/generator/emit.h"

namespace olv_dashboard::gen {

std::string cpp_value_type(const Field& f) {
  switch (f.type) {
    case Type::String: return "std::string";
    case Type::Bytes: return "Bytes";
    case Type::Bool: return "bool";
    case Type::U32: return "std::uint32_t";
    case Type::U64: return "std::uint64_t";
    case Type::Message: return f.message;
  }
  return {};
}

std::string cpp_member_type(const Field& f) {
  const std::string t = cpp_value_type(f);
  switch (f.label) {
    case Label::Plain: return t;
    case Label::Optional:
    case Label::Message: return "std::optional<" + t + ">";
    case Label::Repeated: return "std::vector<" + t + ">";
    case Label::Map: return "std::unordered_map<std::string, " + t + ">";
  }
  return {};
}

std::string key_literal(const Field& f) {
  std::string out;
  for (std::uint8_t b : f.key_bytes()) {
    if (!out.empty()) out += ", ";
    out += fmt::format("0x{:02X}", b);
  }
  return out;
}

namespace {

std::string member_init(const Field& f) {
  if (f.label != Label::Plain) return "";
  switch (f.type) {
    case Type::Bool: return " = false";
    case Type::U32:
    case Type::U64: return " = 0";
    default: return "";
  }
}

// Statements that write the key bytes at p.
std::string put_key(const Field& f) {
  std::string out;
  for (std::uint8_t b : f.key_bytes()) {
    if (!out.empty()) out += ' ';
    out += fmt::format("*p++ = 0x{:02X};", b);
  }
  return out;
}

std::size_t key_len(const Field& f) { return f.key_bytes().size(); }

// ---- encoded_len ------------------------------------------------------------

std::string len_statement(const Field& f) {
  const std::string& m = f.snake;
  const std::size_t k = key_len(f);
  switch (f.label) {
    case Label::Plain:
      switch (f.type) {
        case Type::String:
        case Type::Bytes:
          return fmt::format("  if (!{0}.empty()) n += {1} + wire::delimited_len({0}.size());\n", m, k);
        case Type::Bool: return fmt::format("  if ({0}) n += {1} + 1;\n", m, k);
        default: return fmt::format("  if ({0} != 0) n += {1} + wire::varint_len({0});\n", m, k);
      }
    case Label::Optional:
      if (f.type == Type::String)
        return fmt::format("  if ({0}) n += {1} + wire::delimited_len({0}->size());\n", m, k);
      if (f.type == Type::Bool) return fmt::format("  if ({0}) n += {1} + 1;\n", m, k);
      return fmt::format("  if ({0}) n += {1} + wire::varint_len(*{0});\n", m, k);
    case Label::Message:
      return fmt::format("  if ({0}) n += {1} + wire::delimited_len({0}->encoded_len());\n", m, k);
    case Label::Repeated:
      if (f.type == Type::String)
        return fmt::format(
            "  n += {1} * {0}.size();\n"
            "  for (const auto& e : {0}) n += wire::delimited_len(e.size());\n", m, k);
      return fmt::format(
          "  n += {1} * {0}.size();\n"
          "  for (const auto& e : {0}) n += wire::delimited_len(e.encoded_len());\n", m, k);
    case Label::Map:
      return fmt::format(
          "  n += {1} * {0}.size();\n"
          "  for (const auto& [key, value] : {0}) n += wire::delimited_len(entry_len(key, {2}));\n",
          m, k, f.type == Type::String ? "value.size()" : "value.encoded_len()");
  }
  return {};
}

// ---- write_fields -----------------------------------------------------------

std::string write_statement(const Field& f) {
  const std::string& m = f.snake;
  const std::string key = put_key(f);
  switch (f.label) {
    case Label::Plain:
      switch (f.type) {
        case Type::String:
        case Type::Bytes:
          return fmt::format("  if (!{0}.empty()) {{ {1} p = wire::put_delimited(p, {0}); }}\n", m, key);
        case Type::Bool: return fmt::format("  if ({0}) {{ {1} *p++ = 1; }}\n", m, key);
        default: return fmt::format("  if ({0} != 0) {{ {1} p = wire::put_varint(p, {0}); }}\n", m, key);
      }
    case Label::Optional:
      if (f.type == Type::String)
        return fmt::format("  if ({0}) {{ {1} p = wire::put_delimited(p, *{0}); }}\n", m, key);
      if (f.type == Type::Bool)
        return fmt::format("  if ({0}) {{ {1} *p++ = *{0} ? 1 : 0; }}\n", m, key);
      return fmt::format("  if ({0}) {{ {1} p = wire::put_varint(p, *{0}); }}\n", m, key);
    case Label::Message:
      return fmt::format(
          "  if ({0}) {{\n"
          "    {1}\n"
          "    p = wire::put_varint(p, {0}->encoded_len());\n"
          "    p = {0}->write_fields(p);\n"
          "  }}\n", m, key);
    case Label::Repeated:
      if (f.type == Type::String)
        return fmt::format("  for (const auto& e : {0}) {{ {1} p = wire::put_delimited(p, e); }}\n", m, key);
      return fmt::format(
          "  for (const auto& e : {0}) {{\n"
          "    {1}\n"
          "    p = wire::put_varint(p, e.encoded_len());\n"
          "    p = e.write_fields(p);\n"
          "  }}\n", m, key);
    case Label::Map:
      if (f.type == Type::String)
        return fmt::format(
            "  for (const auto* entry : in_key_order({0})) {{\n"
            "    const auto& [key, value] = *entry;\n"
            "    {1}\n"
            "    p = wire::put_varint(p, entry_len(key, value.size()));\n"
            "    if (!key.empty()) {{ *p++ = 0x0A; p = wire::put_delimited(p, key); }}\n"
            "    if (!value.empty()) {{ *p++ = 0x12; p = wire::put_delimited(p, value); }}\n"
            "  }}\n", m, key);
      return fmt::format(
          "  for (const auto* entry : in_key_order({0})) {{\n"
          "    const auto& [key, value] = *entry;\n"
          "    const std::size_t value_len = value.encoded_len();\n"
          "    {1}\n"
          "    p = wire::put_varint(p, entry_len(key, value_len));\n"
          "    if (!key.empty()) {{ *p++ = 0x0A; p = wire::put_delimited(p, key); }}\n"
          "    if (value_len != 0) {{\n"
          "      *p++ = 0x12;\n"
          "      p = wire::put_varint(p, value_len);\n"
          "      p = value.write_fields(p);\n"
          "    }}\n"
          "  }}\n", m, key);
  }
  return {};
}

// ---- reading ----------------------------------------------------------------

std::string read_call(const Field& f) {
  const std::string target = "m." + f.snake;
  const char* reader = nullptr;
  switch (f.type) {
    case Type::String: reader = "read_string"; break;
    case Type::Bytes: reader = "read_bytes"; break;
    case Type::Bool: reader = "read_bool"; break;
    case Type::U32: reader = "read_u32"; break;
    case Type::U64: reader = "read_u64"; break;
    case Type::Message: break;
  }
  switch (f.label) {
    case Label::Plain: return fmt::format("r.{}(type, {})", reader, target);
    case Label::Optional: return fmt::format("r.{}(type, {}.emplace())", reader, target);
    case Label::Message:
      return fmt::format(
          "r.expect(type, WireType::LengthDelimited) &&\n"
          "            merge_nested(r, {0} ? *{0} : {0}.emplace(), budget)", target);
    case Label::Repeated:
      if (f.type == Type::String) return fmt::format("r.read_string(type, {}.emplace_back())", target);
      return fmt::format(
          "r.expect(type, WireType::LengthDelimited) &&\n"
          "            merge_nested(r, {}.emplace_back(), budget)", target);
    case Label::Map:
      return fmt::format(
          "r.expect(type, WireType::LengthDelimited) &&\n"
          "            merge_entry(r, {}, budget)", target);
  }
  return {};
}

// A message with a bytes field of its own, which a decode may hand the
// input's memory.
bool has_bytes_field(const Message& msg) {
  for (const Field& f : msg.fields) {
    if (f.type == Type::Bytes && (f.label == Label::Plain || f.label == Label::Optional)) return true;
  }
  return false;
}

}  // namespace

std::string emit_messages_header(const Model& model) {
  std::string out = kGeneratedBanner;
  out += R"(// One plain value type per message of the dashboard protocol, with its
// binary codec and the text form that log lines show. The JSON form is in
// messages_json.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "olv_dashboard/proto/codec_errors.h"
#include "olv_dashboard/proto/wire.h"

// X(Name) once per message, in declaration order.
#define OLV_DASHBOARD_MESSAGES(X) \
)";
  for (const Message& msg : model.messages) out += fmt::format("  X({}) \\\n", msg.name);
  out += "\n\nnamespace olv_dashboard {\n\n";
  for (int i : model.definition_order) {
    const Message& msg = model.messages[i];
    out += fmt::format("struct {} {{\n", msg.name);
    for (const Field& f : msg.fields) {
      out += fmt::format("  {} {}{};\n", cpp_member_type(f), f.snake, member_init(f));
    }
    if (!msg.fields.empty()) out += "\n";
    out += "  // Calls f(name, member) on each field in declaration order, as records\n"
           "  // described by their fields do (records assigned by name).\n"
           "  template <class Self, class F>\n"
           "  static void fields([[maybe_unused]] Self& r, [[maybe_unused]] F&& f) {\n";
    for (const Field& f : msg.fields) out += fmt::format("    f(\"{0}\", r.{0});\n", f.snake);
    out += "  }\n";
    out += fmt::format(
        "  static constexpr std::string_view kName = \"{0}\";\n"
        "  friend bool operator==(const {0}&, const {0}&) = default;\n"
        "\n"
        "  // Bytes that the fields take when written (no outer key or length).\n"
        "  std::size_t encoded_len() const;\n"
        "  // Writes the fields at `out`, which must have room for encoded_len() bytes.\n"
        "  std::uint8_t* write_fields(std::uint8_t* out) const;\n"
        "  // Appends the fields to `dst` after a capacity check.\n"
        "  std::expected<void, EncodeError> encode(Bytes& dst) const;\n"
        "  // Reads one whole message.\n"
        "  static std::expected<{0}, DecodeError> decode(std::span<const std::uint8_t> input);\n"
        "{1}"
        "}};\n\n",
        msg.name,
        has_bytes_field(msg) ? "  // Reads one whole message at buffer[offset, offset + length); a large bytes\n"
                               "  // field takes the buffer's memory instead of a copy.\n"
                               "  static std::expected<" + msg.name + ", DecodeError> decode(Bytes&& buffer, "
                               "std::size_t offset, std::size_t length);\n"
                             : "");
  }
  out += "// Text form: `Name { field: value, ... }`, every field shown.\n";
  for (const Message& msg : model.messages) {
    out += fmt::format("void append_text(std::string& out, const {0}& m);\n"
                       "std::string to_text(const {0}& m);\n", msg.name);
  }
  out += "\n}  // namespace olv_dashboard\n";
  return out;
}

std::string emit_codec_source(const Model& model) {
  std::string out = kGeneratedBanner;
  out += R"(#include <algorithm>
#include <climits>
#include <vector>

#include "olv_dashboard/proto/messages.h"

namespace olv_dashboard {
namespace {

using wire::Reader;
using wire::WireType;

// Length of a map entry whose value takes value_len bytes: an empty key and a
// default value are left out.
std::size_t entry_len(const std::string& key, std::size_t value_len) {
  return (key.empty() ? 0 : 1 + wire::delimited_len(key.size())) +
         (value_len == 0 ? 0 : 1 + wire::delimited_len(value_len));
}

// A map's entries in ascending byte order of their keys. An unordered map
// iterates in an order that depends on how it was filled, so a message read
// and written again would otherwise not give the same bytes.
template <class V>
std::vector<const std::pair<const std::string, V>*> in_key_order(const std::unordered_map<std::string, V>& map) {
  std::vector<const std::pair<const std::string, V>*> out;
  out.reserve(map.size());
  for (const auto& entry : map) out.push_back(&entry);
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return out;
}

template <class M>
std::expected<void, EncodeError> encode_checked(const M& m, Bytes& dst) {
  const std::size_t required = m.encoded_len();
  const std::size_t remaining = static_cast<std::size_t>(LLONG_MAX) - dst.size();
  if (required > remaining) return std::unexpected(EncodeError{required, remaining});
  const std::size_t old = dst.size();
  dst.resize(old + required);
  m.write_fields(dst.data() + old);
  return {};
}

)";
  for (const Message& msg : model.messages) {
    out += fmt::format("bool merge_fields(Reader& r, {}& m, const std::uint8_t* limit, int budget);\n",
                       msg.name);
  }
  out += R"(
// A nested message: budget and length checked, its fields read over exactly
// its length with one level less.
template <class M>
bool merge_nested(Reader& r, M& m, int budget) {
  const std::uint8_t* limit;
  return r.enter(budget, limit) && merge_fields(r, m, limit, budget - 1) && r.leave(limit);
}

bool read_entry_value(Reader& r, WireType type, std::string& value, int) {
  return r.read_string(type, value);
}

template <class M>
bool read_entry_value(Reader& r, WireType type, M& value, int budget) {
  return r.expect(type, WireType::LengthDelimited) && merge_nested(r, value, budget);
}

// One map entry: key as field 1, value as field 2, both optional; the entry
// replaces an earlier one with the same key.
template <class V>
bool merge_entry(Reader& r, std::unordered_map<std::string, V>& map, int budget) {
  const std::uint8_t* limit;
  if (!r.enter(budget, limit)) return false;
  std::string key;
  V value{};
  while (r.pos < limit) {
    std::uint32_t field;
    WireType type;
    if (!r.read_key(field, type)) return false;
    bool ok;
    switch (field) {
      case 1: ok = r.read_string(type, key); break;
      case 2: ok = read_entry_value(r, type, value, budget - 1); break;
      default: ok = r.skip(type, field, budget - 1); break;
    }
    if (!ok) return false;
  }
  if (!r.leave(limit)) return false;
  map.insert_or_assign(std::move(key), std::move(value));
  return true;
}

template <class M>
std::expected<M, DecodeError> decode_whole(std::span<const std::uint8_t> input) {
  Reader r(input);
  M m;
  if (!merge_fields(r, m, r.end, wire::kRecursionLimit)) return std::unexpected(std::move(r.error));
  return m;
}

template <class M>
std::expected<M, DecodeError> decode_whole(Bytes& buffer, std::size_t offset, std::size_t length) {
  if (offset > buffer.size() || length > buffer.size() - offset) {
    Reader outside({});
    outside.fail("buffer underflow");
    return std::unexpected(std::move(outside.error));
  }
  Reader r(std::span<const std::uint8_t>(buffer).subspan(offset, length), buffer);
  M m;
  if (!merge_fields(r, m, r.end, wire::kRecursionLimit)) return std::unexpected(std::move(r.error));
  r.hand_over();
  return m;
}

)";
  for (const Message& msg : model.messages) {
    const std::string m_param = msg.fields.empty() ? "" : " m";
    out += fmt::format("bool merge_fields(Reader& r, {}&{}, const std::uint8_t* limit, int budget) {{\n",
                       msg.name, m_param);
    out += "  while (r.pos < limit) {\n"
           "    std::uint32_t field;\n"
           "    WireType type;\n"
           "    if (!r.read_key(field, type)) return false;\n";
    if (msg.fields.empty()) {
      out += "    if (!r.skip(type, field, budget)) return false;\n";
    } else {
      out += "    switch (field) {\n";
      for (const Field& f : msg.fields) {
        out += fmt::format(
            "      case {}:\n"
            "        if (!({})) return r.fail_in(\"{}\", \"{}\");\n"
            "        break;\n",
            f.number, read_call(f), msg.name, f.snake);
      }
      out += "      default:\n"
             "        if (!r.skip(type, field, budget)) return false;\n"
             "    }\n";
    }
    out += "  }\n  return true;\n}\n\n";
  }
  out += "}  // namespace\n\n";

  for (const Message& msg : model.messages) {
    const std::string& name = msg.name;
    if (msg.fields.empty()) {
      out += fmt::format("std::size_t {}::encoded_len() const {{ return 0; }}\n\n", name);
      out += fmt::format("std::uint8_t* {}::write_fields(std::uint8_t* p) const {{ return p; }}\n\n",
                         name);
    } else {
      out += fmt::format("std::size_t {}::encoded_len() const {{\n  std::size_t n = 0;\n", name);
      for (const Field& f : msg.fields) out += len_statement(f);
      out += "  return n;\n}\n\n";
      out += fmt::format("std::uint8_t* {}::write_fields(std::uint8_t* p) const {{\n", name);
      for (const Field& f : msg.fields) out += write_statement(f);
      out += "  return p;\n}\n\n";
    }
    out += fmt::format(
        "std::expected<void, EncodeError> {0}::encode(Bytes& dst) const {{\n"
        "  return encode_checked(*this, dst);\n"
        "}}\n\n"
        "std::expected<{0}, DecodeError> {0}::decode(std::span<const std::uint8_t> input) {{\n"
        "  return decode_whole<{0}>(input);\n"
        "}}\n\n",
        name);
    if (has_bytes_field(msg)) {
      out += fmt::format(
          "std::expected<{0}, DecodeError> {0}::decode(Bytes&& buffer, std::size_t offset, std::size_t length) {{\n"
          "  return decode_whole<{0}>(buffer, offset, length);\n"
          "}}\n\n",
          name);
    }
  }
  out += "}  // namespace olv_dashboard\n";
  return out;
}

}  // namespace olv_dashboard::gen
