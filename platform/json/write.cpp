#include "platform/json/write.h"

#include <array>
#include <charconv>
#include <vector>

#include "platform/json/detail/utf8.h"

namespace olv::json {
namespace {

// Bytes written as they are: printable ASCII but '"' and '\\'.
constexpr auto kPlainAscii = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return table;
}();
bool plain_ascii(unsigned char c) { return kPlainAscii[c]; }

// Marks the byte leaf that holds written JSON text rather than bytes.
constexpr std::uint64_t kRawTextSubtype = 0x6a736f6e;  // "json"

template <class B>
bool raw_bytes(const B& bytes) {
  return bytes.has_subtype() && bytes.subtype() == kRawTextSubtype;
}

void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs that need no escape are copied whole.
    std::size_t run = i;
    while (run < s.size() && plain_ascii(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t start = i;
      const std::uint32_t cp = detail::next_code_point(s, i);
      if (cp == 0xFFFD && i - start == 1) {
        detail::append_utf8(out, cp);
      } else {
        out.append(s.substr(start, i - start));
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

template <class Int>
void write_integer(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void newline(std::string& out, int indent, int depth) {
  if (indent < 0) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// indent < 0: compact. Containers are walked with an explicit stack, so a
// value nested to any depth is written without deep recursion.
template <class J>
void write_value(std::string& out, const J& root, int indent, int base_depth) {
  using Type = nlohmann::json::value_t;
  struct Frame {
    const J* container;
    typename J::const_iterator next;
    bool object;
  };
  std::vector<Frame> open;
  const auto depth = [&] { return base_depth + static_cast<int>(open.size()); };
  // Writes a scalar or an empty container whole, or opens a container.
  const auto start = [&](const J& j) {
    switch (j.type()) {
      case Type::boolean:
        out += j.template get<bool>() ? "true" : "false";
        return;
      case Type::number_integer:
        write_integer(out, j.template get<std::int64_t>());
        return;
      case Type::number_unsigned:
        write_integer(out, j.template get<std::uint64_t>());
        return;
      case Type::number_float:
        out += format_f64(j.template get<double>());
        return;
      case Type::string:
        write_string(out, j.template get_ref<const std::string&>());
        return;
      case Type::array:
      case Type::object: {
        const bool object = j.type() == Type::object;
        if (j.empty()) {
          out += object ? "{}" : "[]";
          return;
        }
        out.push_back(object ? '{' : '[');
        open.push_back(Frame{&j, j.cbegin(), object});
        return;
      }
      case Type::binary: {
        // Byte contents (a file read for the interface): an array of the byte
        // values, written straight from the bytes, which may be many.
        const auto& bytes = j.get_binary();
        if (raw_bytes(bytes)) {
          const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          const Ordered laid_out = indent < 0 ? Ordered() : Ordered::parse(text, nullptr, false);
          if (indent < 0 || laid_out.is_discarded()) {
            out.append(text);
          } else {
            write_value(out, laid_out, indent, depth());
          }
          return;
        }
        if (bytes.empty()) {
          out += "[]";
          return;
        }
        if (indent < 0) out.reserve(out.size() + bytes.size() * 4 + 2);
        out.push_back('[');
        bool first = true;
        for (std::uint8_t b : bytes) {
          if (!first) out.push_back(',');
          first = false;
          newline(out, indent, depth() + 1);
          write_integer(out, std::uint64_t{b});
        }
        newline(out, indent, depth());
        out.push_back(']');
        return;
      }
      default:
        out += "null";
        return;
    }
  };
  start(root);
  while (!open.empty()) {
    Frame& f = open.back();
    if (f.next == f.container->cend()) {
      const bool object = f.object;
      open.pop_back();
      newline(out, indent, depth());
      out.push_back(object ? '}' : ']');
      continue;
    }
    if (f.next != f.container->cbegin()) out.push_back(',');
    newline(out, indent, depth());
    const auto item = f.next++;
    if (f.object) {
      write_string(out, item.key());
      out += indent < 0 ? ":" : ": ";
    }
    start(*item);  // may grow the stack: f is not used after this
  }
}

template <class J>
std::string write(const J& j, int indent) {
  std::string out;
  write_value(out, j, indent, 0);
  return out;
}

}  // namespace

void append_string(std::string& out, std::string_view text) { write_string(out, text); }

Ordered raw_text(std::string_view text) {
  return Ordered::binary(Ordered::binary_t::container_type(text.begin(), text.end()), kRawTextSubtype);
}

bool is_raw_text(const Ordered& value) { return value.is_binary() && raw_bytes(value.get_binary()); }

std::string dump(const Value& value) { return write(value, -1); }
std::string dump(const Ordered& value) { return write(value, -1); }
std::string dump_pretty(const Value& value) { return write(value, 2); }
std::string dump_pretty(const Ordered& value) { return write(value, 2); }

}  // namespace olv::json
