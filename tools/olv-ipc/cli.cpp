#include "tools/olv-ipc/cli.h"

#include <istream>
#include <ostream>

#include "platform/json/write.h"
#include "src/app/bindings.h"
#include "src/app/headless.h"

namespace olv::ipc_cli {

const char* const usage =
    "usage: olv-ipc --data-dir DIR call NAME JSON\n"
    "       olv-ipc --data-dir DIR run     (reads lines \"NAME JSON\" from standard input)\n"
    "       olv-ipc --data-dir DIR list\n";

namespace {

std::expected<nlohmann::json, std::string> parse_object(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected("the argument is not valid JSON");
  if (!value.is_object()) return std::unexpected("the argument must be a JSON object");
  return value;
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.find_first_of(" \t\r\n") == std::string_view::npos && name[0] != '-';
}

}  // namespace

ParseResult parse_args(const std::vector<std::string>& args) {
  Invocation inv;
  bool have_dir = false;
  std::size_t i = 0;
  for (; i < args.size() && args[i].starts_with("-"); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") return Help{};
    if (a == "--data-dir") {
      if (i + 1 == args.size()) return std::unexpected("--data-dir needs a folder");
      inv.data_dir = args[++i];
    } else if (a.starts_with("--data-dir=")) {
      inv.data_dir = a.substr(std::string_view("--data-dir=").size());
    } else {
      return std::unexpected("unknown option " + a);
    }
    if (inv.data_dir.empty()) return std::unexpected("--data-dir needs a folder");
    have_dir = true;
  }
  if (!have_dir) return std::unexpected("--data-dir DIR is required");
  if (i == args.size()) return std::unexpected("missing command (call, run or list)");

  const std::string& command = args[i++];
  std::size_t rest = args.size() - i;
  if (command == "call") {
    if (rest != 2) return std::unexpected("call takes a command name and a JSON object");
    if (!valid_name(args[i])) return std::unexpected("invalid command name '" + args[i] + "'");
    auto object = parse_object(args[i + 1]);
    if (!object) return std::unexpected(object.error());
    inv.mode = Mode::call;
    inv.call = {args[i], std::move(*object)};
  } else if (command == "run" || command == "list") {
    if (rest != 0) return std::unexpected(command + " takes no arguments");
    inv.mode = command == "run" ? Mode::run : Mode::list;
  } else {
    return std::unexpected("unknown command '" + command + "' (expected call, run or list)");
  }
  return inv;
}

std::expected<CommandCall, std::string> parse_request_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::unexpected("empty line");
  line.remove_prefix(start);
  auto end = line.find_first_of(" \t");
  std::string_view name = line.substr(0, end);
  if (!valid_name(name)) return std::unexpected("invalid command name '" + std::string(name) + "'");
  std::string_view json = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  if (json.find_first_not_of(" \t") == std::string_view::npos) {
    return std::unexpected("missing JSON object after '" + std::string(name) + "'");
  }
  auto object = parse_object(json);
  if (!object) return std::unexpected(object.error());
  return CommandCall{std::string(name), std::move(*object)};
}

namespace {

void print_outcome(const app::CallOutcome& outcome, std::ostream& out) {
  out << (outcome.ok ? "ok " : "err ") << json::dump(outcome.value) << "\n";
  for (const auto& event : outcome.events) out << "event " << event.name << " " << json::dump(event.payload) << "\n";
  out.flush();
}

}  // namespace

int dispatch(const Invocation& inv, std::istream& in, std::ostream& out, std::ostream& err) {
  if (inv.mode == Mode::list) {
    // The table alone: listing starts nothing.
    const auto table = command_bindings::builder();
    if (!table) {
      err << "olv-ipc: " << table.error() << "\n";
      return 1;
    }
    for (const auto& entry : (*table)->entries()) out << entry.sig->name << "\n";
    return 0;
  }
  auto core = app::HeadlessCore::start(inv.data_dir);
  if (!core) {
    err << "olv-ipc: " << core.error() << "\n";
    return 1;
  }
  if (inv.mode == Mode::call) {
    print_outcome((*core)->call(inv.call.name, inv.call.args), out);
    return 0;
  }
  int status = 0;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = parse_request_line(line);
    if (!request) {
      err << "olv-ipc: line " << number << ": " << request.error() << "\n";
      status = 2;
      continue;
    }
    print_outcome((*core)->call(request->name, std::move(request->args)), out);
  }
  return status;
}

int run_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  auto parsed = parse_args(args);
  if (!parsed) {
    err << "olv-ipc: " << parsed.error() << "\n" << usage;
    return 2;
  }
  if (std::holds_alternative<Help>(*parsed)) {
    out << usage;
    return 0;
  }
  return dispatch(std::get<Invocation>(*parsed), in, out, err);
}

}  // namespace olv::ipc_cli
