#pragma once

// The fixed signatures of the application's IPC commands: name, position,
// family, mode, the parameters read from the call's JSON object (keys in
// camelCase, in declaration order), and the types of the answer and the
// error. The dispatcher reads and checks every
// parameter from these before a command's body runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olv::command_bindings {

enum class Family : std::uint8_t { core, dashboard_admin, dashboard, extension };
enum class Mode : std::uint8_t { sync, async };

// "core", "dashboard administration", "dashboard", "extension".
std::string_view family_name(Family f);
std::string_view mode_name(Mode m);

struct ParamType {
  enum class Kind : std::uint8_t {
    text,           // a JSON string
    boolean,
    u8,
    u32,
    u64,
    size,           // unsigned, address width
    f64,
    json,           // any JSON value, unchanged
    path,           // a string naming a file or folder
    url,            // a string that parses as an absolute URL
    url_text_pair,  // [URL, text]
    named,          // a record of another module, read by the reader it registers
  };
  Kind kind = Kind::text;
  bool list = false;       // a JSON array of the kind
  std::string_view name;   // named types: the record's name
};

// The values the host supplies by kind; they have no key.
enum class Inject : std::uint8_t {
  app = 1 << 0,
  window = 1 << 1,
  app_database = 1 << 2,
  vector_store = 1 << 3,
  dashboard_client = 1 << 4,
  model_engine = 1 << 5,
  extension_manager = 1 << 6,
};

struct Param {
  std::string_view key;  // the camelCase key read from the call
  ParamType type;
  bool optional = false;  // an absent key and null both give none
};

// What a command answers, or what it rejects a call with.
struct ResultType {
  ParamType type;
  bool nullable = false;  // the value or JSON null
  // An answer of nothing (JSON null); for an error, a command that never
  // rejects a call once its arguments are read.
  bool none = false;
  // The other form an answer takes in some outcomes, instead of `type`
  // (a refusal that still resolves the call, say).
  std::optional<ParamType> otherwise = std::nullopt;
};

struct Signature {
  std::string_view name;
  int position = 0;  // 1-based registration order
  Family family = Family::core;
  Mode mode = Mode::async;
  std::vector<Param> params;
  std::uint8_t injected = 0;  // Inject bits
  ResultType result;
  ResultType error;
  std::string_view doc;  // documentation text, empty for most commands
};

// All commands in registration order.
const std::vector<Signature>& signatures();

// "text", "bool", "u8" ... "list of text", "(URL, text) pair", "ModelDownloadEntry".
std::string type_text(const ParamType& t);
// As type_text, with "X or null" for a nullable type, "X, or Y" for an answer
// of two forms and "nothing" for none.
std::string type_text(const ResultType& t);

}  // namespace olv::command_bindings
