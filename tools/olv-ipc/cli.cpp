#include "tools/olv-ipc/cli.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>
#include <set>

#include "platform/json/fields.h"
#include "platform/json/write.h"
#include "src/app/bindings.h"
#include "src/app/headless.h"

namespace olv::ipc_cli {

const char* const usage =
    "usage: olv-ipc --data-dir DIR call NAME JSON\n"
    "       olv-ipc --data-dir DIR run [--concurrent]   (reads lines \"NAME JSON\" from standard input)\n"
    "       olv-ipc list\n"
    "       olv-ipc describe NAME\n"
    "lines of run that hold the next ones back until commands answered or events came:\n"
    "       wait   wait N   wait event NAME [COUNT]\n";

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
  if (i == args.size()) return std::unexpected("missing command (call, run, list or describe)");

  const std::string& command = args[i++];
  std::size_t rest = args.size() - i;
  if (command == "call") {
    if (rest != 2) return std::unexpected("call takes a command name and a JSON object");
    if (!valid_name(args[i])) return std::unexpected("invalid command name '" + args[i] + "'");
    auto object = parse_object(args[i + 1]);
    if (!object) return std::unexpected(object.error());
    inv.mode = Mode::call;
    inv.call = {args[i], std::move(*object)};
  } else if (command == "run") {
    if (rest == 1 && args[i] == "--concurrent") {
      inv.concurrent = true;
    } else if (rest != 0) {
      return std::unexpected("run takes no arguments but --concurrent");
    }
    inv.mode = Mode::run;
  } else if (command == "list") {
    if (rest != 0) return std::unexpected("list takes no arguments");
    inv.mode = Mode::list;
  } else if (command == "describe") {
    if (rest != 1) return std::unexpected("describe takes a command name");
    if (!valid_name(args[i])) return std::unexpected("invalid command name '" + args[i] + "'");
    inv.mode = Mode::describe;
    inv.command = args[i];
  } else {
    return std::unexpected("unknown command '" + command + "' (expected call, run, list or describe)");
  }
  // Only the commands that start the core need its folder.
  if ((inv.mode == Mode::call || inv.mode == Mode::run) && !have_dir) {
    return std::unexpected("--data-dir DIR is required for " + command);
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
  // A line copied from the README's sessions with the prompt that marks input.
  if (name.starts_with('>')) {
    return std::unexpected("invalid command name '" + std::string(name) +
                           "': leave out the \"> \" that marks input in the README");
  }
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

// The words of a line, split at blanks.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (true) {
    const auto start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) return words;
    line.remove_prefix(start);
    const auto end = line.find_first_of(" \t\r");
    words.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return words;
    line.remove_prefix(end);
  }
}

// A count of at least 1, in decimal digits only.
std::optional<std::size_t> positive_number(std::string_view text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::size_t n = 0;
  for (char c : text) n = n * 10 + static_cast<std::size_t>(c - '0');
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::expected<Wait, std::string>> parse_wait_line(std::string_view line) {
  const auto words = words_of(line);
  if (words.empty() || words[0] != "wait") return std::nullopt;
  const std::expected<Wait, std::string> bad =
      std::unexpected("wait takes nothing, a line number, or event NAME [COUNT]");
  if (words.size() == 1) return Wait{};
  if (words.size() == 2) {
    auto n = positive_number(words[1]);
    if (!n) return bad;
    return Wait{.what = Wait::For::line, .line = *n};
  }
  if (words[1] != "event" || words.size() > 4) return bad;
  Wait wait{.what = Wait::For::event, .event = std::string(words[2])};
  if (words.size() == 4) {
    auto count = positive_number(words[3]);
    if (!count) return bad;
    wait.count = *count;
  }
  return wait;
}

namespace {

using command_bindings::Table;
using command_bindings::TypeDescription;

// Lines written whole, one at a time, and flushed at once: answers and
// events come from any thread.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    out_ << text << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

std::string event_line(const app::Event& event) {
  return "event " + event.name + " " + json::dump(event.payload);
}

std::string answer_line(bool ok, const json::Ordered& value) {
  return (ok ? "ok " : "err ") + json::dump(value);
}

// What the lines of one run started and what came back, for its waits. Each
// answer and event is counted once its line is printed.
class Progress {
 public:
  // `settle` returns once the events of changes made so far are out;
  // `background_idle` waits a moment for the work commands left running
  // after their answers and says whether none runs.
  Progress(std::function<void()> settle, std::function<bool()> background_idle)
      : settle_(std::move(settle)), background_idle_(std::move(background_idle)) {}

  // For a settle that reports to this progress itself.
  void set_settle(std::function<void()> settle) { settle_ = std::move(settle); }

  void started(std::size_t line) {
    std::lock_guard lock(mutex_);
    started_.insert(line);
    running_.insert(line);
  }
  void answered(std::size_t line) {
    std::lock_guard lock(mutex_);
    running_.erase(line);
    changed_.notify_all();
  }
  void event(const std::string& name) {
    std::lock_guard lock(mutex_);
    ++events_[name];
    changed_.notify_all();
  }

  // Blocks until the wait holds. An event wait gives up once no command
  // runs and nothing they left running goes on, as nothing may send the
  // event then; a line that started no command is never waited for.
  std::expected<void, std::string> wait(const Wait& wait) {
    std::unique_lock lock(mutex_);
    switch (wait.what) {
      case Wait::For::all:
        changed_.wait(lock, [&] { return running_.empty(); });
        return {};
      case Wait::For::line:
        if (!started_.contains(wait.line))
          return std::unexpected("line " + std::to_string(wait.line) + " started no command");
        changed_.wait(lock, [&] { return !running_.contains(wait.line); });
        return {};
      case Wait::For::event: {
        auto seen = [&] {
          auto it = events_.find(wait.event);
          return it == events_.end() ? std::size_t{0} : it->second;
        };
        changed_.wait(lock, [&] { return seen() >= wait.count || running_.empty(); });
        // A page-reading pass may still send it, and a relay may still be
        // passing on what the last commands changed.
        for (bool idle = false; !idle && seen() < wait.count;) {
          lock.unlock();
          idle = background_idle_();
          settle_();
          lock.lock();
        }
        if (seen() >= wait.count) return {};
        return std::unexpected("no command runs, and the event " + wait.event + " came " + std::to_string(seen()) +
                               " of " + std::to_string(wait.count) + " times");
      }
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::size_t> started_;
  std::set<std::size_t> running_;
  std::map<std::string, std::size_t, std::less<>> events_;
  std::function<void()> settle_;
  std::function<bool()> background_idle_;
};

// How long an event wait looks at the work left running before it counts
// the events that came meanwhile.
constexpr std::chrono::milliseconds kBackgroundLook{50};

std::function<bool()> background_idle(const app::HeadlessCore& core) {
  return [&core] { return core.wait_for_background_work(runtime::deadline_after(kBackgroundLook)); };
}

// Events printed, then counted for the waits.
void print_events(const std::vector<app::Event>& events, std::ostream& out, Progress& progress) {
  for (const auto& event : events) out << event_line(event) << "\n";
  out.flush();
  for (const auto& event : events) progress.event(event.name);
}

// The sequential form: the answer, then the events kept since the previous
// answer.
void print_outcome(const app::CallOutcome& outcome, std::ostream& out, Progress& progress) {
  out << answer_line(outcome.ok, outcome.value) << "\n";
  print_events(outcome.events, out, progress);
}

// The lines of input: each command handed to `start` with its line number
// (from 1) once it parses, each wait held until it holds. A bad line, or a
// wait that cannot hold, is reported and makes the status 2.
template <class Start>
int read_requests(std::istream& in, std::ostream& err, Progress& progress, Start start) {
  int status = 0;
  auto report = [&](std::size_t number, const std::string& text) {
    err << "olv-ipc: line " << number << ": " << text << "\n";
    status = 2;
  };
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (auto wait = parse_wait_line(line)) {
      if (!*wait) {
        report(number, wait->error());
      } else if (auto held = progress.wait(**wait); !held) {
        report(number, held.error());
      }
      continue;
    }
    auto request = parse_request_line(line);
    if (!request) {
      report(number, request.error());
      continue;
    }
    progress.started(number);
    start(number, std::move(*request));
  }
  return status;
}

// Every line starts at once; answers ("ok N ...", "err N ...") and events are
// printed as they come. End of input waits for the commands still running
// and for what they left running.
int run_concurrent(app::HeadlessCore& core, std::istream& in, std::ostream& out, std::ostream& err) {
  LineWriter writer(out);
  Progress progress([&core] { core.settle(); }, background_idle(core));
  core.host().listen([&](const app::Event& event) {
    writer.line(event_line(event));
    progress.event(event.name);
  });
  const int status = read_requests(in, err, progress, [&](std::size_t number, CommandCall request) {
    core.send(std::move(request.name), std::move(request.args),
              [&writer, &progress, number](bool ok, json::Ordered value) {
                writer.line((ok ? "ok " : "err ") + std::to_string(number) + " " + json::dump(value));
                progress.answered(number);
              });
  });
  (void)progress.wait(Wait{});
  // The stages of the page-reading passes the ingestions started, which end
  // after their answers; then the events of changes the last commands made,
  // which relays pass on a moment after their answers.
  (void)core.wait_for_background_work();
  core.settle();
  core.host().listen({});
  return status;
}

// ---- describe -------------------------------------------------------------------

const TypeDescription* find_type(const Table& table, std::string_view name) {
  for (const auto& d : table.type_descriptions()) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// The record named at the core of a type text: "list of nullable X" -> "X".
std::string_view core_name(std::string_view type) {
  for (std::string_view prefix : {"list of ", "nullable ", "map of text to "}) {
    while (type.starts_with(prefix)) type.remove_prefix(prefix.size());
  }
  return type;
}

std::string_view field_key(const TypeDescription& type, const TypeDescription::Field& field,
                           std::string& storage) {
  if (!field.key.empty()) return field.key;
  if (type.rename_all != "camelCase") return field.name;
  storage = json::detail::camel_case_key(field.name);
  return storage;
}

void append_doc(std::string& out, std::string_view doc, std::string_view indent) {
  while (!doc.empty()) {
    auto end = doc.find('\n');
    std::string_view line = doc.substr(0, end);
    if (line.starts_with(' ')) line.remove_prefix(1);
    out += line.empty() ? "\n" : std::string(indent) + std::string(line) + "\n";
    if (end == std::string_view::npos) break;
    doc.remove_prefix(end + 1);
  }
}

// The records that `roots` name and those their fields name in turn: what a
// caller writes when the roots are a command's arguments.
std::set<std::string_view> records_named(const Table& table, std::vector<std::string_view> roots) {
  std::set<std::string_view> found;
  while (!roots.empty()) {
    const std::string_view record = roots.back();
    roots.pop_back();
    const TypeDescription* type = find_type(table, record);
    if (!type || !found.insert(record).second) continue;
    for (const auto& field : type->fields) roots.push_back(core_name(field.type));
    for (const auto& variant : type->variants) {
      for (const auto& field : variant.fields) roots.push_back(core_name(field.type));
    }
  }
  return found;
}

}  // namespace

std::expected<std::string, std::string> describe_command(const Table& table, std::string_view name) {
  const auto* entry = table.find(name);
  if (!entry) return std::unexpected(command_bindings::not_found_text(name));
  const auto& sig = *entry->sig;
  std::string out = std::string(sig.name) + ": " + std::string(command_bindings::family_name(sig.family)) +
                    " command, " + std::string(command_bindings::mode_name(sig.mode)) + "\n";
  append_doc(out, sig.doc, "  ");

  // Records to show, in the order they are first named.
  std::vector<std::string_view> records;
  auto record_of = [&](const command_bindings::ParamType& t) {
    if (t.kind == command_bindings::ParamType::Kind::named) records.push_back(t.name);
  };

  std::vector<std::string_view> argument_roots;
  for (const auto& p : sig.params) {
    if (p.type.kind == command_bindings::ParamType::Kind::named) argument_roots.push_back(p.type.name);
  }
  // Where a caller may leave a key out, its record says so.
  const std::set<std::string_view> written_by_caller = records_named(table, std::move(argument_roots));

  if (sig.params.empty()) {
    out += "arguments: none (pass {})\n";
  } else {
    out += "arguments (one JSON object with these keys):\n";
    for (const auto& p : sig.params) {
      out += "  " + std::string(p.key) + ": " + command_bindings::type_text(p.type);
      if (p.optional) out += ", optional (leave it out or pass null)";
      out += "\n";
      record_of(p.type);
    }
  }
  // An answer of the JSON kind is free-form: what it holds is the caller's
  // (the stored settings, an extension's own results).
  const bool free_form = !sig.result.none && !sig.result.type.list &&
                         sig.result.type.kind == command_bindings::ParamType::Kind::json;
  out += "answer: " + (free_form ? std::string("any JSON") : command_bindings::type_text(sig.result)) + "\n";
  if (!sig.result.none) record_of(sig.result.type);
  if (sig.result.otherwise) record_of(*sig.result.otherwise);
  if (sig.error.none) {
    out += "error: none once the arguments are read\n";
  } else {
    out += "error: " + command_bindings::type_text(sig.error.type) + "\n";
    record_of(sig.error.type);
  }

  // Each record once, with the records its fields name after it.
  std::set<std::string_view> shown;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view record = records[i];
    if (!shown.insert(record).second) continue;
    const TypeDescription* type = find_type(table, record);
    out += "\n" + std::string(record);
    if (!type) {
      out += ": a record without a field list in the command table\n";
      continue;
    }
    const bool mark_defaulted = written_by_caller.contains(record) && !type->has_default;
    auto append_fields = [&](const std::vector<TypeDescription::Field>& fields, std::string_view indent) {
      for (const auto& field : fields) {
        std::string storage;
        out += std::string(indent) + std::string(field_key(*type, field, storage)) + ": " + field.type;
        if (mark_defaulted && field.defaulted) out += ", may be left out";
        out += "\n";
        const std::string_view inner = core_name(field.type);
        if (find_type(table, inner)) records.push_back(inner);
      }
    };
    switch (type->shape) {
      case TypeDescription::Shape::record:
        out += type->has_default ? ": an object; missing keys take their defaults\n" : ": an object\n";
        append_doc(out, type->doc, "  ");
        append_fields(type->fields, "  ");
        break;
      case TypeDescription::Shape::words: {
        out += ": one of the texts";
        const char* separator = " ";
        for (const auto& word : type->variants) {
          out += separator + json::dump(json::Ordered(std::string(word.name)));
          separator = ", ";
        }
        out += "\n";
        append_doc(out, type->doc, "  ");
        break;
      }
      case TypeDescription::Shape::tagged_union:
        if (type->tag_key.empty()) {
          out += ": an object with one key, the name of one of these variants, holding the variant's keys\n";
        } else {
          out += ": an object whose key " + json::dump(json::Ordered(std::string(type->tag_key))) +
                 " names one of these variants, beside the variant's keys\n";
        }
        append_doc(out, type->doc, "  ");
        for (const auto& variant : type->variants) {
          out += "  " + json::dump(json::Ordered(std::string(variant.name))) + ":\n";
          append_fields(variant.fields, "    ");
        }
        break;
    }
  }
  return out;
}

int dispatch(const Invocation& inv, std::istream& in, std::ostream& out, std::ostream& err) {
  if (inv.mode == Mode::list || inv.mode == Mode::describe) {
    // The table alone: listing and describing start nothing.
    const auto table = command_bindings::builder();
    if (!table) {
      err << "olv-ipc: " << table.error() << "\n";
      return 1;
    }
    if (inv.mode == Mode::list) {
      for (const auto& entry : (*table)->entries()) out << entry.sig->name << "\n";
      return 0;
    }
    auto text = describe_command(**table, inv.command);
    if (!text) {
      err << "olv-ipc: " << text.error() << "\n";
      return 1;
    }
    out << *text;
    return 0;
  }
  auto core = app::HeadlessCore::start(inv.data_dir);
  if (!core) {
    err << "olv-ipc: " << core.error() << "\n";
    return 1;
  }
  if (inv.mode == Mode::call) {
    // Events as they are emitted, those of the work the command left
    // running (an ingestion's page-reading pass) until it ends, then the
    // answer as the last line.
    LineWriter writer(out);
    (*core)->host().listen([&writer](const app::Event& event) { writer.line(event_line(event)); });
    auto outcome = (*core)->call(inv.call.name, inv.call.args);
    (void)(*core)->wait_for_background_work();
    (*core)->settle();
    (*core)->host().listen({});
    writer.line(answer_line(outcome.ok, outcome.value));
    return outcome.ok ? 0 : 1;
  }
  if (inv.concurrent) return run_concurrent(**core, in, out, err);
  // Each call settles the relays before its answer is printed; the events
  // that work left running sends between answers come with the next one, or
  // at a wait for them, or at the end of input.
  app::HeadlessCore& held = **core;
  Progress progress(nullptr, background_idle(held));
  progress.set_settle([&] {
    held.settle();
    print_events(held.host().take_events(), out, progress);
  });
  const int status = read_requests(in, err, progress, [&](std::size_t number, CommandCall request) {
    print_outcome(held.call(request.name, std::move(request.args)), out, progress);
    progress.answered(number);
  });
  (void)held.wait_for_background_work();
  held.settle();
  print_events(held.host().take_events(), out, progress);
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
