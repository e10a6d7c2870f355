#pragma once

// Records described once by their fields.
//
// A record lists its fields, in declaration order, under their declared
// (snake_case) names, and says how its JSON form treats them:
//
//   struct ToolHighLevel {
//     std::string id;
//     std::string tool_type;
//     static constexpr json::Form kJsonForm{.name = "ToolHighLevel", .rename = json::camel_case};
//     template <class Self, class F>
//     static void fields(Self& r, F&& f) {
//       f("id", r.id);
//       f("tool_type", r.tool_type);
//     }
//   };
//
// From that one list come its reader (read_fields: a json::Struct with one
// field per entry, so every failure text stays the shared reader's), its
// writer (write_fields: the object in declaration order), its compact text
// written straight into a string (append_text: the bytes of
// dump(to_ordered(record)) without the value tree), and whatever else walks
// records by name: the command table's type metadata, assign_by_name between
// two records, visit_leaves. The same fields() shape describes the stored
// records of the dashboard and the generated protocol messages, so records of
// either kind meet by name.
//
// A field may carry options after its member: defaulted, alias("k"),
// key("k"), omit_if_none, via(reader, writer), write_as(writer) and as_is
// (below).
//
// An enumeration without data lists the JSON word of each enumerator, in
// declaration order, beside its declaration:
//
//   enum class ToolCallStatus { calling, completed, failed };
//   constexpr json::Words<3> json_words(const ToolCallStatus*) {
//     return {"ToolCallStatus", {"calling", "completed", "failed"}};
//   }
//
// and a tagged union, a std::variant of described records (each with
// `.variant = true` and the name "Union::Alternative"), the tag of each:
//
//   using MessageContent = std::variant<Text, Reasoning, ToolCall, Image>;
//   constexpr json::Tags<4> json_tags(const MessageContent*) {
//     return {"MessageContent", {"text", "reasoning", "toolCall", "image"}, "type"};
//   }
//
// OLV_JSON_FIELDS_IO gives either its reader and writer as it does a record.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/detail/traits.h"
#include "platform/json/format.h"
#include "platform/json/node.h"
#include "platform/json/read.h"
#include "platform/json/write.h"

namespace olv::json {

// How the declared names become JSON keys.
enum class Rename : std::uint8_t {
  none,        // the key is the declared name
  camel_case,  // lower camel case: "payload_sha256" -> "payloadSha256", leading underscores dropped
};
inline constexpr Rename camel_case = Rename::camel_case;

// What a record's JSON form says about the record as a whole.
struct Form {
  // "struct <name>" in failures ("struct variant <name>" for a variant body);
  // the record's name in the type metadata.
  std::string_view name;
  Rename rename = Rename::none;
  // Every missing field keeps the value the record had before reading (a
  // fresh record's defaults, as json::read gives).
  bool defaults = false;
  // Unknown keys fail ("unknown field `x`, expected one of ...").
  bool deny_unknown = false;
  // The body of an enumeration's variant: name is "Enum::Variant".
  bool variant = false;
  // The record is its one field: read, written and described as that field's
  // value (a record around a tagged union, as a rule).
  bool transparent = false;
};

// ---- Field options ------------------------------------------------------------

// A missing key (or array element) keeps the member's value.
struct Defaulted {};
inline constexpr Defaulted defaulted{};

// Also read under this key; meeting both is a duplicate.
struct Alias {
  std::string_view key;
};
constexpr Alias alias(std::string_view key) { return Alias{key}; }

// The JSON key as it is, whatever the record's renaming rule says.
struct Key {
  std::string_view key;
};
constexpr Key key(std::string_view key) { return Key{key}; }

// No option: the member reads and writes as its type does (for a field whose
// option a template chooses).
struct AsIs {};
inline constexpr AsIs as_is{};

// An empty std::optional is left out when writing instead of written as null.
struct OmitIfNone {};
inline constexpr OmitIfNone omit_if_none{};

// A member with a JSON form of its own in this record: read(Node, M&) ->
// Status and write(const M&) -> Ordered, where M is the member's type, or,
// for a std::optional member, its value type (null and absence stay none),
// or, for a std::vector member, its element type (the list stays an array).
template <class R, class W>
struct Via {
  R read;
  W write;
};
template <class R, class W>
constexpr Via<R, W> via(R read, W write) {
  return Via<R, W>{read, write};
}

// A member written through write(const M&) -> Ordered and read as its type
// reads.
template <class W>
struct WriteAs {
  W write;
};
template <class W>
constexpr WriteAs<W> write_as(W write) {
  return WriteAs<W>{write};
}

// ---- Enumerations and tagged unions ------------------------------------------------

// The JSON words of an enumeration's N enumerators, by enumerator value. Read
// from its word, or from {"word": null}; written as its word; `name` is the
// enumeration's in failures ("unknown variant `x`, expected one of ...") and
// in the type metadata.
template <std::size_t N>
struct Words {
  std::string_view name;
  std::array<std::string_view, N> words;
};

// The tags of a tagged union's N alternatives, in alternative order. With a
// tag key the union is an object whose tag_key member names the alternative,
// its fields after it ({"type": "text", "content": "..."}, or the array
// ["text", "..."]); without one, an object with one member named by the tag
// holding the alternative's fields ({"localFile": {"path": "..."}}). An
// alternative without members is a unit: without a tag key it is its tag
// alone ("unloaded"; read also from {"unloaded": null}); a transparent one
// (its one field) holds that field's value ({"String": "k1"}).
template <std::size_t N>
struct Tags {
  std::string_view name;
  std::array<std::string_view, N> tags;
  std::string_view tag_key = {};
};

namespace detail {

template <class T>
concept described = requires {
  { T::kJsonForm } -> std::convertible_to<const Form&>;
};

template <class E>
concept worded = std::is_enum_v<E> && requires(const E* e) { json_words(e); };

template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};

template <class V>
concept tagged = is_variant<V>::value && requires(const V* v) { json_tags(v); };

template <class E>
constexpr auto words_of() {
  return json_words(static_cast<const E*>(nullptr));
}
// An alternative of a tagged union that holds nothing.
template <class Alt>
inline constexpr bool unit_alternative = std::is_empty_v<Alt>;
// An alternative that is its one field.
template <class Alt>
inline constexpr bool newtype_alternative = Alt::kJsonForm.transparent;

template <class V>
constexpr auto tags_of() {
  return json_tags(static_cast<const V*>(nullptr));
}

template <class T>
struct is_via : std::false_type {};
template <class R, class W>
struct is_via<Via<R, W>> : std::true_type {};
template <class T>
struct is_write_as : std::false_type {};
template <class W>
struct is_write_as<WriteAs<W>> : std::true_type {};

template <class O, class... Opts>
inline constexpr bool has_option = (std::is_same_v<O, Opts> || ...);
template <class... Opts>
inline constexpr bool has_via = (is_via<Opts>::value || ...);
// A writer of its own: via or write_as.
template <class... Opts>
inline constexpr bool has_writer = ((is_via<Opts>::value || is_write_as<Opts>::value) || ...);

// The first option of type O (has_option<O, Opts...> must hold).
template <class O, class First, class... Rest>
constexpr const O& option(const First& first, const Rest&... rest) {
  if constexpr (std::is_same_v<O, First>) {
    return first;
  } else {
    return option<O>(rest...);
  }
}
template <class First, class... Rest>
constexpr const auto& via_option(const First& first, const Rest&... rest) {
  if constexpr (is_via<First>::value) {
    return first;
  } else {
    return via_option(rest...);
  }
}
template <class First, class... Rest>
constexpr const auto& writer_option(const First& first, const Rest&... rest) {
  if constexpr (is_via<First>::value || is_write_as<First>::value) {
    return first.write;
  } else {
    return writer_option(rest...);
  }
}

// "payload_sha256" -> "payloadSha256"; "__kind" -> "kind".
std::string camel_case_key(std::string_view name);

// A record's keys under its renaming rule, by field index, made once.
template <class T>
const std::vector<std::string>& renamed_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    T probe{};
    T::fields(probe, [&](std::string_view name, const auto&, const auto&...) { out.push_back(camel_case_key(name)); });
    return out;
  }();
  return keys;
}

// The key of field `index` declared as `name`.
template <class T, class... Opts>
std::string_view key_of(std::size_t index, std::string_view name, const Opts&... opts) {
  if constexpr (has_option<Key, Opts...>) {
    return option<Key>(opts...).key;
  } else if (T::kJsonForm.rename == Rename::camel_case) {
    return renamed_keys<T>()[index];
  } else {
    return name;
  }
}

// Calls f(key, member, options...) on every field of `r` in declaration order.
template <class T, class Self, class F>
void each_keyed(Self& r, F&& f) {
  std::size_t index = 0;
  T::fields(r, [&](std::string_view name, auto& member, const auto&... opts) {
    f(key_of<T>(index++, name, opts...), member, opts...);
  });
}

template <class M>
struct optional_value {
  using type = M;
};
template <class M>
struct optional_value<std::optional<M>> {
  using type = M;
};

// The reader of a member read through via: the element reader made a list
// reader for a std::vector member, as the list's own reader reads it.
template <class M, class R>
auto member_reader(R read) {
  if constexpr (is_vector<M>::value && !std::is_invocable_v<R, Node, M&>) {
    return [read](Node n, M& out) -> Status {
      if (!n.is_array()) return std::unexpected(n.invalid_type("a sequence"));
      M items;
      items.reserve(n.size());
      for (std::size_t i = 0; i < n.size(); ++i) {
        typename M::value_type item{};
        if (auto st = read(n[i], item); !st) return st;
        items.push_back(std::move(item));
      }
      out = std::move(items);
      return {};
    };
  } else {
    return read;
  }
}

}  // namespace detail

// ---- Reading and writing --------------------------------------------------------

template <detail::tagged V>
Status read_tags(Node n, V& out);
template <detail::tagged V>
Ordered write_tags(const V& v);

namespace detail {
template <class T>
Status read_keyed(Node n, T& out) {
  constexpr const Form& form = T::kJsonForm;
  Struct s = form.variant ? Struct::variant(form.name) : Struct(form.name);
  std::size_t count = 0;
  detail::each_keyed<T>(out, [&](std::string_view, auto&, const auto&...) { ++count; });
  s.reserve(count);
  if (form.defaults) s.defaults();
  if (form.deny_unknown) s.deny_unknown_fields();
  detail::each_keyed<T>(out, [&](std::string_view key, auto& member, const auto&... opts) {
    if constexpr (detail::has_via<std::remove_cvref_t<decltype(opts)>...>) {
      s.field(key, member, detail::member_reader<std::remove_cvref_t<decltype(member)>>(detail::via_option(opts...).read));
    } else {
      s.field(key, member);
    }
    if constexpr (detail::has_option<Defaulted, std::remove_cvref_t<decltype(opts)>...>) s.defaulted();
    (
        [&](const auto& opt) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(opt)>, Alias>) s.alias(opt.key);
        }(opts),
        ...);
  });
  return s.read(n);
}
}  // namespace detail

// Reads `out` as a json::Struct built from its fields (see read.h for the
// object and array forms and every failure text); a transparent record as
// its one field reads.
template <detail::described T>
Status read_fields(Node n, T& out) {
  constexpr const Form& form = T::kJsonForm;
  if constexpr (form.transparent) {
    Status st;
    T::fields(out, [&](std::string_view, auto& member, const auto&...) {
      if constexpr (detail::tagged<std::remove_cvref_t<decltype(member)>>) {
        st = read_tags(n, member);
      } else {
        st = read_json(n, member);
      }
    });
    return st;
  } else {
    return detail::read_keyed(n, out);
  }
}


namespace detail {
template <class M, class... Opts>
Ordered field_value(const M& member, const Opts&... opts) {
  if constexpr (has_writer<Opts...>) {
    const auto& write = writer_option(opts...);
    if constexpr (is_optional<M>::value) {
      return member ? Ordered(write(*member)) : Ordered(nullptr);
    } else if constexpr (is_vector<M>::value && !std::is_invocable_v<decltype(write), const M&>) {
      Ordered items = Ordered::array();
      for (const auto& item : member) items.push_back(write(item));
      return items;
    } else {
      return Ordered(write(member));
    }
  } else {
    return to_ordered(member);
  }
}
}  // namespace detail

namespace detail {
template <class T>
Ordered write_keyed(const T& v) {
  ObjectWriter w;
  detail::each_keyed<T>(v, [&](std::string_view key, const auto& member, const auto&... opts) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (detail::has_option<OmitIfNone, std::remove_cvref_t<decltype(opts)>...>) {
      static_assert(detail::is_optional<M>::value, "omit_if_none is for std::optional members");
      if (!member) return;
    }
    if constexpr (detail::has_writer<std::remove_cvref_t<decltype(opts)>...>) {
      w.field(key, detail::field_value(member, opts...));
    } else {
      w.field(key, member);
    }
  });
  return w.done();
}
}  // namespace detail

// The record as an object with its keys in declaration order; a transparent
// record as its one field is written.
template <detail::described T>
Ordered write_fields(const T& v) {
  if constexpr (T::kJsonForm.transparent) {
    Ordered out;
    T::fields(v, [&](std::string_view, const auto& member, const auto&...) {
      if constexpr (detail::tagged<std::remove_cvref_t<decltype(member)>>) {
        out = write_tags(member);
      } else {
        out = to_ordered(member);
      }
    });
    return out;
  } else {
    return detail::write_keyed(v);
  }
}


// The JSON word of an enumerator.
template <detail::worded E>
constexpr std::string_view word(E v) {
  return detail::words_of<E>().words[static_cast<std::size_t>(v)];
}

template <detail::worded E>
Status read_words(Node n, E& out) {
  constexpr auto form = detail::words_of<E>();
  Variants variants(form.name);
  for (std::size_t i = 0; i < form.words.size(); ++i) variants.unit(form.words[i], out, static_cast<E>(i));
  return variants.read_external(n);
}

template <detail::worded E>
Ordered write_words(E v) {
  return Ordered(std::string(word(v)));
}

// The tag of the alternative a tagged union holds.
template <detail::tagged V>
constexpr std::string_view tag(const V& v) {
  return detail::tags_of<V>().tags[v.index()];
}

namespace detail {
template <class V, std::size_t... I>
Status read_tags(Node n, V& out, std::index_sequence<I...>) {
  constexpr auto form = tags_of<V>();
  Variants variants(form.name);
  auto alternative = [&](auto index) {
    using Alt = std::variant_alternative_t<decltype(index)::value, V>;
    static_assert(described<Alt> && Alt::kJsonForm.variant, "a tagged union's alternatives are variant records");
    if constexpr (unit_alternative<Alt>) {
      if (form.tag_key.empty()) {
        variants.unit(form.tags[index], [&out] { out = Alt{}; });
        return;
      }
    } else if constexpr (newtype_alternative<Alt>) {
      static_assert(tags_of<V>().tag_key.empty(), "a union with a tag key has no alternative that is one value");
      variants.newtype(form.tags[index], [&out](Node body) -> Status {
        Alt alt{};
        if (auto st = read_fields(body, alt); !st) return st;
        out = std::move(alt);
        return {};
      });
      return;
    }
    variants.fields(form.tags[index], [&out](Node body) -> Status {
      Alt alt{};
      if (auto st = read_fields(body, alt); !st) return st;
      out = std::move(alt);
      return {};
    });
  };
  (alternative(std::integral_constant<std::size_t, I>{}), ...);
  return form.tag_key.empty() ? variants.read_external(n) : variants.read_internal(n, form.tag_key);
}
}  // namespace detail

template <detail::tagged V>
Status read_tags(Node n, V& out) {
  return detail::read_tags(n, out, std::make_index_sequence<std::variant_size_v<V>>{});
}

template <detail::tagged V>
Ordered write_tags(const V& v) {
  constexpr auto form = detail::tags_of<V>();
  return std::visit(
      [&](const auto& alt) {
        if constexpr (detail::unit_alternative<std::remove_cvref_t<decltype(alt)>>) {
          if (form.tag_key.empty()) return Ordered(std::string(tag(v)));
        }
        if (form.tag_key.empty()) {
          Ordered out = Ordered::object();
          out[std::string(tag(v))] = write_fields(alt);
          return out;
        }
        Ordered out = Ordered::object();
        out[std::string(form.tag_key)] = std::string(tag(v));
        Ordered body = write_fields(alt);
        for (auto it = body.begin(); it != body.end(); ++it) out[it.key()] = std::move(it.value());
        return out;
      },
      v);
}

// Defines read_json and write_json of a described record, an enumeration
// with json_words or a tagged union with json_tags; used in its namespace,
// in one .cpp file, beside the declarations its header makes.
#define OLV_JSON_FIELDS_IO(T)                                                                              \
  ::olv::json::Status read_json(::olv::json::Node n, T& out) { return ::olv::json::read_described(n, out); } \
  ::olv::json::Ordered write_json(const T& v) { return ::olv::json::write_described(v); }

template <class T>
Status read_described(Node n, T& out) {
  if constexpr (detail::worded<T>) {
    return read_words(n, out);
  } else if constexpr (detail::tagged<T>) {
    return read_tags(n, out);
  } else {
    return read_fields(n, out);
  }
}

template <class T>
Ordered write_described(const T& v) {
  if constexpr (detail::worded<T>) {
    return write_words(v);
  } else if constexpr (detail::tagged<T>) {
    return write_tags(v);
  } else {
    return write_fields(v);
  }
}

// ---- Compact text ------------------------------------------------------------------

// Rewrites the texts that stand under one member key as they are written:
// a string that is a record field or a map entry under `key`, or the value
// of such a member anywhere inside a JSON value (as each_text_under finds
// them). Used to seal secrets in a stored form.
struct TextRewrite {
  std::string_view key;
  std::function<std::string(std::string_view)> rewrite;
};

// Calls f(text) on every string member under `key` inside `node` (objects
// and arrays at any depth); a member under `key` that is not a string is
// searched like any other.
template <class J, class F>
void each_text_under(J& node, std::string_view key, const F& f) {
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (it.key() == key && it.value().is_string()) {
        f(it.value());
      } else {
        each_text_under(it.value(), key, f);
      }
    }
  } else if (node.is_array()) {
    for (auto& item : node) each_text_under(item, key, f);
  }
}

namespace detail {

void append_unsigned(std::string& out, std::uint64_t n);
void append_signed(std::string& out, std::int64_t n);

class TextWriter {
 public:
  TextWriter(std::string& out, const TextRewrite* rewrite) : out_(out), rewrite_(rewrite) {}

  template <class T>
  void value(const T& v, std::string_view key = {}) {
    if constexpr (std::is_same_v<T, bool>) {
      out_.append(v ? "true" : "false");
    } else if constexpr (json_integer<T>) {
      if constexpr (std::is_signed_v<T>) {
        append_signed(out_, v);
      } else {
        append_unsigned(out_, v);
      }
    } else if constexpr (std::is_same_v<T, double>) {
      out_.append(format_f64(v));
    } else if constexpr (std::is_same_v<T, float>) {
      out_.append(format_f64(widen_f32(v)));
    } else if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, Ordered>) {
      tree(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      text(std::string_view(v), key);
    } else if constexpr (is_optional<T>::value) {
      if (v) {
        value(*v, key);
      } else {
        out_.append("null");
      }
    } else if constexpr (is_vector<T>::value) {
      out_.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out_.push_back(',');
        first = false;
        value(item);
      }
      out_.push_back(']');
    } else if constexpr (is_string_map<T>::value) {
      out_.push_back('{');
      bool first = true;
      for (const auto& [k, item] : v) {
        if (!first) out_.push_back(',');
        first = false;
        append_string(out_, k);
        out_.push_back(':');
        value(item, k);
      }
      out_.push_back('}');
    } else if constexpr (described<T>) {
      if constexpr (T::kJsonForm.transparent) {
        T::fields(v, [&](std::string_view, const auto& member, const auto&...) { value(member, key); });
      } else {
        record(v);
      }
    } else if constexpr (worded<T>) {
      append_string(out_, json::word(v));
    } else if constexpr (tagged<T>) {
      std::visit(
          [&](const auto& alt) {
            if constexpr (tags_of<T>().tag_key.empty() && unit_alternative<std::remove_cvref_t<decltype(alt)>>) {
              append_string(out_, json::tag(v));
            } else if constexpr (tags_of<T>().tag_key.empty()) {
              out_.push_back('{');
              append_string(out_, json::tag(v));
              out_.push_back(':');
              value(alt);
              out_.push_back('}');
            } else {
              std::string lead;
              append_string(lead, tags_of<T>().tag_key);
              lead.push_back(':');
              append_string(lead, json::tag(v));
              record(alt, lead);
            }
          },
          v);
    } else {
      tree(to_ordered(v));
    }
  }

  // `lead`, when given, is the first member's text ("\"type\":\"text\"").
  template <class T>
  void record(const T& v, std::string_view lead = {}) {
    const std::vector<std::string>& openings = member_openings<T>();
    std::size_t index = 0;
    bool first = lead.empty();
    out_.push_back('{');
    out_.append(lead);
    each_keyed<T>(v, [&](std::string_view key, const auto& member, const auto&... opts) {
      const std::string& opening = openings[index++];
      if constexpr (has_option<OmitIfNone, std::remove_cvref_t<decltype(opts)>...>) {
        if (!member) return;
      }
      // Each opening is ",\"key\":"; the first member goes without the comma.
      out_.append(opening, first ? 1 : 0);
      first = false;
      if constexpr (has_writer<std::remove_cvref_t<decltype(opts)>...>) {
        tree(field_value(member, opts...));
      } else {
        value(member, key);
      }
    });
    out_.push_back('}');
  }

 private:
  void text(std::string_view s, std::string_view key) {
    if (rewrite_ && !key.empty() && key == rewrite_->key) {
      append_string(out_, rewrite_->rewrite(s));
    } else {
      append_string(out_, s);
    }
  }

  template <class J>
  void tree(const J& node) {
    if (rewrite_) {
      J copy = node;
      each_text_under(copy, rewrite_->key,
                      [&](J& t) { t = rewrite_->rewrite(t.template get_ref<const std::string&>()); });
      out_.append(dump(copy));
    } else {
      out_.append(dump(node));
    }
  }

  // ",\"key\":" for each field of T, made once.
  template <class T>
  static const std::vector<std::string>& member_openings() {
    static const std::vector<std::string> openings = [] {
      std::vector<std::string> out;
      T probe{};
      each_keyed<T>(probe, [&](std::string_view key, const auto&, const auto&...) {
        std::string opening = ",";
        append_string(opening, key);
        opening.push_back(':');
        out.push_back(std::move(opening));
      });
      return out;
    }();
    return openings;
  }

  std::string& out_;
  const TextRewrite* rewrite_;
};

}  // namespace detail

// Appends the compact text of `v`: the same bytes as dump(to_ordered(v)),
// written straight from described records, their containers and scalars;
// other values go through their write_json.
template <class T>
void append_text(std::string& out, const T& v, const TextRewrite* rewrite = nullptr) {
  detail::TextWriter(out, rewrite).value(v);
}

// ---- Walking records by name ---------------------------------------------------------

// Calls f(key, member, options...) on every field of the described record
// `r` in declaration order, each under its JSON key.
template <detail::described T, class F>
void each_field(T& r, F&& f) {
  detail::each_keyed<std::remove_const_t<T>>(r, f);
}

// Calls f(key, leaf) on every value inside `r` that is not a described record,
// a tagged union, a std::optional, a vector or a string-keyed map: through
// the alternative a union holds, optionals (present
// values only), vector elements and map values, each leaf with the key of the
// field or map entry that holds it (none for vector elements: in the JSON form
// the key holds the array, not them). `r` may be const or not; f gets the
// leaf as `r` is.
template <class T, class F>
void visit_leaves(T& r, F&& f, std::string_view key = {}) {
  using V = std::remove_const_t<T>;
  if constexpr (detail::described<V>) {
    if constexpr (V::kJsonForm.transparent) {
      V::fields(r, [&](std::string_view, auto& member, const auto&...) { visit_leaves(member, f, key); });
    } else {
      detail::each_keyed<V>(r, [&](std::string_view k, auto& member, const auto&...) { visit_leaves(member, f, k); });
    }
  } else if constexpr (detail::tagged<V>) {
    std::visit([&](auto& alt) { visit_leaves(alt, f, key); }, r);
  } else if constexpr (detail::is_optional<V>::value) {
    if (r) visit_leaves(*r, f, key);
  } else if constexpr (detail::is_vector<V>::value) {
    for (auto& item : r) visit_leaves(item, f);
  } else if constexpr (detail::is_string_map<V>::value) {
    for (auto& [k, item] : r) visit_leaves(item, f, std::string_view(k));
  } else {
    f(key, r);
  }
}

namespace detail {
// A field of type S that assign_by_name puts into a field of type M.
template <class M, class S>
concept same_kind = std::same_as<M, S> ||
                    (is_optional<M>::value && std::same_as<typename optional_value<M>::type, S>) ||
                    (json_integer<M> && json_integer<S> && requires(S s) { M{s}; });
}  // namespace detail

// Assigns to each field of `to` the field of `from` declared under the same
// name when both hold the same kind of value: the same type, a value into a
// std::optional of it, or an integer into a type that holds all its values.
// A `from` given as an rvalue is moved from. Fields of `to` that `from`
// lacks, and same-named fields of another kind (a list of ids against a list
// of records), are left as they are for the caller.
template <class To, class From>
void assign_by_name(To& to, From&& from) {
  using S = std::remove_cvref_t<From>;
  constexpr bool move = !std::is_lvalue_reference_v<From>;
  To::fields(to, [&](std::string_view name, auto& target, const auto&...) {
    using M = std::remove_cvref_t<decltype(target)>;
    S::fields(from, [&](std::string_view source_name, auto& source, const auto&...) {
      if constexpr (detail::same_kind<M, std::remove_cvref_t<decltype(source)>>) {
        if (name != source_name) return;
        if constexpr (move) {
          target = std::move(source);
        } else {
          target = source;
        }
      }
    });
  });
}

}  // namespace olv::json
