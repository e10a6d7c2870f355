#pragma once

// The command table: every command's signature with the body that serves it.
//
// The table starts with every command of signatures() in registration order,
// none of them bound. A module puts its bodies in with one registration
// function, e.g.
//
//   void register_core_commands(command_bindings::Table& t) {
//     t.bind("get_settings", get_settings);
//     t.type<ModelDownloadEntry>("ModelDownloadEntry");
//   }
//
// which the application's builder calls once at start-up; the builder refuses
// a table that complete() rejects, so no command is left without a body.
// Named parameter
// types (records of other modules) are checked by the reader their module
// registers with type<T>(); until then any JSON value passes for them.

#include <any>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/read.h"
#include "src/command_bindings/command.h"
#include "src/command_bindings/signature.h"

namespace olv::command_bindings {

using Handler = std::function<Answer(CommandContext&, const Args&)>;
// Runs as the call reaches the core, in the order calls reach it, before its
// task is started; what it gives the body finds in CommandContext::arrival.
// It sees the payload as sent, unchecked.
using Arrival = std::function<std::any(const state::AppState&, const json::Value& payload)>;
using TypeReader = std::function<json::Status(json::Node)>;

// A type as the table's type metadata describes it: a record read from or
// written to the interface, with its fields in declaration order under their
// own names; an enumeration, with its words; or a tagged union, with its
// alternatives and the fields of each.
struct TypeDescription {
  struct Field {
    std::string_view name;  // "public_base_url"
    std::string type;       // "text", "nullable text", "bool", "list of u8", "u64"
    // The JSON key when it is not the renamed field name ("safety_level").
    std::string_view key = {};
    // A missing key keeps the field's default when the record is read.
    bool defaulted = false;
  };
  enum class Shape { record, words, tagged_union };
  struct Variant {
    std::string_view name;  // its JSON word or tag: "ocrAsset", "toolCall"
    std::vector<Field> fields;  // an alternative's; none for a word
  };
  std::string_view name;         // "CreateArtifactEndpointPayload"
  std::string_view doc;          // empty when the record has none
  std::string_view module_path;  // where the record is declared
  std::vector<Field> fields;
  // "camelCase" when reading and writing rename every field to it.
  std::string_view rename_all;
  // Missing fields take the type's default value when it is read.
  bool has_default = false;
  Shape shape = Shape::record;
  // An enumeration's words or a union's alternatives, in declaration order.
  std::vector<Variant> variants;
  // A union tagged inside its object: the key naming the alternative
  // ("type"); empty for one whose only key is the tag.
  std::string_view tag_key;
};

class Table {
 public:
  struct Entry {
    const Signature* sig;
    Handler body;
    bool bound = false;  // false: no registration has put in a body
    Arrival arrive;      // empty: nothing runs on arrival
  };

  Table();

  // Replaces the body of the command `name`. A name that no command has, or
  // an empty body, is a registration fault that complete() reports.
  void bind(std::string_view name, Handler body);
  // Gives the command `name` a step that runs on arrival (see Arrival).
  void on_arrival(std::string_view name, Arrival arrive);

  // Whether every command has a body and every bind() named a command; the
  // error names the commands left unbound and the names that matched none.
  std::expected<void, std::string> complete() const;

  // The reader that checks parameters of the named type (e.g. "ThreadData").
  void set_type_reader(std::string_view type_name, TypeReader reader);
  template <class T>
  void type(std::string_view type_name) {
    set_type_reader(type_name, [](json::Node n) -> json::Status {
      auto r = json::read<T>(n);
      if (!r) return std::unexpected(r.error());
      return {};
    });
  }

  // The type metadata of the records that modules register, in
  // registration order; a second description of a name replaces the first.
  void describe_type(TypeDescription description);
  const std::vector<TypeDescription>& type_descriptions() const { return type_descriptions_; }

  // Exact, case-sensitive match of the whole name.
  const Entry* find(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }

  // Reads the parameters of `sig` from the payload in declaration order; the
  // first failure gives the rejection text "invalid args `key` for command
  // `name`: cause". `raw` marks a call that carried bytes instead of JSON.
  std::optional<std::string> check_args(const Signature& sig, const json::Value& payload, bool raw) const;

 private:
  json::Status check_value(const ParamType& type, json::Node n) const;
  json::Status check_one(const ParamType& type, json::Node n) const;

  std::vector<Entry> entries_;
  std::vector<std::string> bad_binds_;
  std::map<std::string, std::size_t, std::less<>> by_name_;
  std::map<std::string, TypeReader, std::less<>> type_readers_;
  std::vector<TypeDescription> type_descriptions_;
};

}  // namespace olv::command_bindings
