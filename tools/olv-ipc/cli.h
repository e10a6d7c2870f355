#pragma once

// Command line of olv-ipc, the headless driver of the IPC command table:
//
//   olv-ipc --data-dir DIR call NAME 'JSON'   one command, JSON argument object
//   olv-ipc --data-dir DIR run                lines "NAME JSON" from stdin, one after another
//   olv-ipc --data-dir DIR run --concurrent   the same, each line started at once
//   olv-ipc list                              the command names
//   olv-ipc describe NAME                     a command's arguments, answer and records
//
// Between the lines of `run`, a line "wait", "wait N" or "wait event NAME
// [COUNT]" holds the next line back until every command started so far has
// answered, until line N's has, or until COUNT events NAME (1 when left out)
// have come since the run began.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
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

// A line of `run` input that holds the next lines back.
struct Wait {
  enum class For { all, line, event };
  For what = For::all;
  std::size_t line = 0;   // For::line: the input line whose command must have answered
  std::string event;      // For::event: the event's name
  std::size_t count = 1;  // For::event: how many of it must have come
  friend bool operator==(const Wait&, const Wait&) = default;
};

// A line whose first word is "wait": the wait it asks for, or why it asks for
// none. Nothing for any other line.
std::optional<std::expected<Wait, std::string>> parse_wait_line(std::string_view line);

// What `describe` prints for the command `name`: its family, mode and
// documentation, its arguments with their keys and types, its answer and
// error types, then each record those name that the table describes, with
// its fields; a field of a record the caller writes that may be left out is
// marked so. Fails with "Command <name> not found".
std::expected<std::string, std::string> describe_command(const command_bindings::Table& table,
                                                         std::string_view name);

// The single entry into the command dispatcher; returns the exit status.
int dispatch(const Invocation& invocation, std::istream& in, std::ostream& out, std::ostream& err);

// The whole program: parse, then dispatch. Returns the exit status.
int run_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

extern const char* const usage;

}  // namespace olv::ipc_cli
