#pragma once

// Command line of olv-ipc, the headless driver of the IPC command table:
//
//   olv-ipc --data-dir DIR call NAME 'JSON'   one command, JSON argument object
//   olv-ipc --data-dir DIR run                lines "NAME JSON" from stdin, one after another
//   olv-ipc --data-dir DIR run --concurrent   the same, each line started at once
//   olv-ipc list                              the command names
//   olv-ipc describe NAME                     a command's arguments, answer and records

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace olv::command_bindings {
class Table;
}

namespace olv::ipc_cli {

struct CommandCall {
  std::string name;
  nlohmann::json args;  // always an object
};

enum class Mode { call, run, list, describe };

struct Invocation {
  std::filesystem::path data_dir;  // empty for list and describe
  Mode mode = Mode::list;
  CommandCall call;         // Mode::call only
  bool concurrent = false;  // Mode::run only
  std::string command;      // Mode::describe only
};

// A parsed command line, or a request for help (exit 0), or a usage error
// (exit 2).
struct Help {};
using ParseResult = std::expected<std::variant<Invocation, Help>, std::string>;

ParseResult parse_args(const std::vector<std::string>& args);

// One line of `run` input: the command name, blanks, a JSON object.
std::expected<CommandCall, std::string> parse_request_line(std::string_view line);

// What `describe` prints for the command `name`: its family, mode and
// documentation, its arguments with their keys and types, its answer and
// error types, then each record those name that the table describes, with
// its fields. Fails with "Command <name> not found".
std::expected<std::string, std::string> describe_command(const command_bindings::Table& table,
                                                         std::string_view name);

// The single entry into the command dispatcher; returns the exit status.
int dispatch(const Invocation& invocation, std::istream& in, std::ostream& out, std::ostream& err);

// The whole program: parse, then dispatch. Returns the exit status.
int run_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

extern const char* const usage;

}  // namespace olv::ipc_cli
