/*
 * Sends calls through a Dispatcher on a real Table and compares the answers, rejection texts and
 * emitted events with exact expectations. Most tests bind a body in a Fixture, call a command by
 * name and look at whether and how often the body ran. Command names, keys and types come from the
 * real signatures(), so a changed signature or a reworded rejection shows up here. Bodies may run
 * on worker threads, which is why the tests wait on futures, use atomics or take a lock before
 * they look at shared results.
 */
#include "src/command_bindings/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/json/write.h"

namespace olv::command_bindings {
namespace {

using namespace std::chrono_literals;

// Stands in for the application's host and writes down each event as one line of text, in the
// order the events come. A body may emit from a worker thread, so both emit methods append under
// the mutex.
class FakeHost final : public state::Host {
 public:
  void emit(std::string_view event, json::Ordered payload) override {
    std::lock_guard lock(mutex);
    events.push_back(std::string(event) + " " + json::dump(payload));
  }
  void emit_to(std::string_view window, std::string_view event, json::Ordered payload) override {
    std::lock_guard lock(mutex);
    // The window name and a colon in front tell a targeted event from a plain one: window "main",
    // event "async_event" and payload 2 give `main:async_event 2`.
    events.push_back(std::string(window) + ":" + std::string(event) + " " + json::dump(payload));
  }
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return "/nonexistent"; }
  // Does nothing, as does restart(), so a body that calls either cannot end the test process.
  void exit(int) override {}
  void restart() override {}

  std::mutex mutex;
  std::vector<std::string> events;
};

// Owns the table and the host that its dispatchers share. The bodies bound by a test often point
// back into the fixture or into the test's locals, so both must outlive the calls.
struct Fixture {
  std::shared_ptr<Table> table = std::make_shared<Table>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  // Atomic because the echo body may count on a worker thread while the test thread reads.
  std::atomic<int> body_runs{0};

  // Each dispatcher is new but works on the same table, so what a test binds or registers between
  // two calls is seen by the second one.
  Dispatcher dispatcher() { return Dispatcher(table, state::AppState{}, host); }

  // Dispatches and waits for the answer; nullopt when the name matched nothing.
  std::optional<Answer> call(const std::string& name, json::Value payload, std::optional<std::string> raw = {}) {
    auto d = dispatcher();
    // Shared with the callback, since the answer may still arrive after this function has given up
    // waiting and returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    if (!d.dispatch({name, std::move(payload), std::move(raw)}, [promise](Answer a) { promise->set_value(std::move(a)); }))
      return std::nullopt;
    // The limit turns a lost answer into a failed test instead of a hang. The result is then
    // nullopt, the same as for an unknown name, but the failure recorded here tells the two apart.
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return std::nullopt;
    }
    return answer.get();
  }

  // A body that counts its runs and answers its arguments back.
  void bind_echo(std::string_view name) {
    // The body captures the fixture itself, so the fixture must not be destroyed while such a call
    // is still running.
    table->bind(name, [this](CommandContext&, const Args& args) -> Answer {
      ++body_runs;
      return json::Ordered(args.payload());
    });
  }
};

json::Value parse(std::string_view text) { return json::Value::parse(text); }

TEST(Dispatcher, NamesMatchExactly) {
  Fixture f;
  auto d = f.dispatcher();
  // Covers a name no command has, a trailing space, an empty name, wrong case, a name cut short by
  // one letter and a name with a plugin prefix. None of them may be trimmed or folded into a
  // match.
  for (const char* name : {"Login", "add_log ", "", "ADD_LOG", "add_lo", "plugin:opener|open_url"}) {
    bool answered = false;
    EXPECT_FALSE(d.dispatch({name, json::Value::object()}, [&](Answer) { answered = true; })) << name;
    // A false return from dispatch is the whole reply: the callback must not be called as well, or
    // a caller would handle the same call twice.
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(not_found_text("Login"), "Command Login not found");
  EXPECT_EQ(not_found_text("add_log "), "Command add_log  not found");
  // A long name is cut before it is quoted: of 300 characters the text keeps 200 and then puts an
  // ellipsis.
  EXPECT_EQ(not_found_text(std::string(300, 'c')), "Command " + std::string(200, 'c') + "… not found");
}

TEST(Dispatcher, ArgumentFailuresRejectBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    const char* payload;
    const char* rejection;
  };
  // The first three cases differ in kind. A key in snake_case and an array payload both count as a
  // missing key, while an explicit null is present and fails as a wrong type. The number cases
  // step just outside their type: 300 is above the 255 that u8 can hold, and -1 is below the range
  // of u32. For a list, the failing element is described but the key is that of the whole
  // parameter.
  const Case cases[] = {
      {"purge_persist_folder", R"({"persist_folder":"model"})",
       "invalid args `persistFolder` for command `purge_persist_folder`: command purge_persist_folder missing "
       "required key persistFolder"},
      {"purge_persist_folder", R"([1])",
       "invalid args `persistFolder` for command `purge_persist_folder`: command purge_persist_folder missing "
       "required key persistFolder"},
      {"purge_persist_folder", R"({"persistFolder":null})",
       "invalid args `persistFolder` for command `purge_persist_folder`: invalid type: null, expected a string"},
      {"detect_language", R"({"text":5})",
       "invalid args `text` for command `detect_language`: invalid type: integer `5`, expected a string"},
      {"add_agent",
       R"({"name":"a","description":"d","instructions":"i","creativity":300,"workspaceId":"w","token":"t","tools":[]})",
       "invalid args `creativity` for command `add_agent`: invalid value: integer `300`, expected u8"},
      {"ingest_document", R"({"docPath":"/a","maxChunkSize":-1})",
       "invalid args `maxChunkSize` for command `ingest_document`: invalid value: integer `-1`, expected u32"},
      {"create_subthread_from_messages", R"({"parentThreadId":"t","messageIndex":"x"})",
       "invalid args `messageIndex` for command `create_subthread_from_messages`: invalid type: string \"x\", "
       "expected usize"},
      {"create_subthread_from_messages", R"({"parentThreadId":"t","messageIndex":1.5})",
       "invalid args `messageIndex` for command `create_subthread_from_messages`: invalid type: floating point "
       "`1.5`, expected usize"},
      {"delete_document", R"({"docPath":5})",
       "invalid args `docPath` for command `delete_document`: invalid type: integer `5`, expected path string"},
      {"delete_dashboard_login", R"({"url":"dashboard.example"})",
       "invalid args `url` for command `delete_dashboard_login`: relative URL without a base: "
       "\"dashboard.example\""},
      {"delete_dashboard_login", R"({"url":7})",
       "invalid args `url` for command `delete_dashboard_login`: invalid type: integer `7`, expected a string "
       "representing an URL"},
      {"http_download_command", R"({"urlAndOutputNames":[["https://a.example/x", 1]],"persistFolder":"m"})",
       "invalid args `urlAndOutputNames` for command `http_download_command`: invalid type: integer `1`, expected a "
       "string"},
      {"http_download_command", R"({"urlAndOutputNames":[["https://a.example/x"]],"persistFolder":"m"})",
       "invalid args `urlAndOutputNames` for command `http_download_command`: invalid length 1, expected a tuple of "
       "size 2"},
      {"add_role", R"({"token":"t","workspaceId":"w","name":"n","permissions":"all"})",
       "invalid args `permissions` for command `add_role`: invalid type: string \"all\", expected a sequence"},
      {"resolve_kavlo_download_url", R"({"repo":"r","budgetGb":"8"})",
       "invalid args `budgetGb` for command `resolve_kavlo_download_url`: invalid type: string \"8\", expected f64"},
      {"update_group_settings",
       R"({"token":"t","workspaceId":"w","groupId":"g","allowLocalMessageRetentionOnRemoval":"yes"})",
       "invalid args `allowLocalMessageRetentionOnRemoval` for command `update_group_settings`: invalid type: "
       "string \"yes\", expected a boolean"},
      {"get_kavlo_onboarding_models", R"({"contextLimit":"big"})",
       "invalid args `contextLimit` for command `get_kavlo_onboarding_models`: invalid type: string \"big\", "
       "expected u32"},
      // The first failing parameter in declaration order is the one reported.
      {"jwt_check", R"({"password":"p","dashboardUrl":"nope","token":"t"})",
       "invalid args `username` for command `jwt_check`: command jwt_check missing required key username"},
      {"jwt_check", R"({"username":"u","password":"p","dashboardUrl":"nope"})",
       "invalid args `dashboardUrl` for command `jwt_check`: relative URL without a base: \"nope\""},
      // Keys are the camelCase names; search_user's drop their underscore.
      {"search_user", R"({"_token":"t"})",
       "invalid args `token` for command `search_user`: command search_user missing required key token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    // A new fixture per case starts body_runs at 0 again, so the check at the end speaks for this
    // case alone.
    Fixture f;
    f.bind_echo(c.command);
    auto answer = f.call(c.command, parse(c.payload));
    // An engaged optional means the command was found. The rejection then has to come from the
    // argument check, not from a missing body.
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), json::Ordered(c.rejection));
    EXPECT_EQ(f.body_runs, 0);
  }
}

// Deep values are refused whichever key holds them, before any body or
// reader walks them; the rejection quotes no more than 200 characters.
TEST(Dispatcher, DeepAndHugeArgumentsAreRefusedShortly) {
  // 100000 open brackets and as many closing ones: far too deep for a reader that calls itself
  // once per level.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* command;
    std::string payload;
    std::string rejection;
  };
  const std::string limit = ": recursion limit exceeded";
  // The deep value sits in turn under plain JSON parameters, inside a record, and under keys the
  // signature does not know, such as `junk`. Two cases test clipping instead: a key of 300
  // characters is quoted with 200, and a url text of 10 << 20, or 10485760, characters is quoted
  // with 200 as well.
  const Case cases[] = {
      {"set_settings", R"({"json":)" + deep + "}", "invalid args `json` for command `set_settings`" + limit},
      {"add_log", R"({"message":"m","metadata":)" + deep + "}", "invalid args `metadata` for command `add_log`" + limit},
      {"new_thread", R"({"extensionContext":)" + deep + "}",
       "invalid args `extensionContext` for command `new_thread`" + limit},
      {"set_model_command", R"({"modelId":"m","extraSettings":)" + deep + "}",
       "invalid args `extraSettings` for command `set_model_command`" + limit},
      {"stream_chat_command", R"({"modelId":"m","extraOptions":)" + deep + "}",
       "invalid args `extraOptions` for command `stream_chat_command`" + limit},
      {"update_thread", R"({"thread":{"messages":)" + deep + "}}",
       "invalid args `thread` for command `update_thread`" + limit},
      {"get_thread_list", R"({"junk":)" + deep + "}", "invalid args `junk` for command `get_thread_list`" + limit},
      {"get_thread_list", "{\"" + std::string(300, 'k') + "\":" + deep + "}",
       "invalid args `" + std::string(200, 'k') + "…` for command `get_thread_list`" + limit},
      // A value may nest 127 levels.
      {"set_settings", R"({"json":)" + std::string(127, '[') + std::string(127, ']') + "}", ""},
      {"set_settings", R"({"json":)" + std::string(128, '[') + std::string(128, ']') + "}",
       "invalid args `json` for command `set_settings`" + limit},
      {"delete_dashboard_login", R"({"url":")" + std::string(10 << 20, 'x') + R"("})",
       "invalid args `url` for command `delete_dashboard_login`: relative URL without a base: \"" +
           std::string(200, 'x') + "…\""},
      {"detect_language", R"({"text":[")" + std::string(300, 'y') + R"("]})",
       "invalid args `text` for command `detect_language`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    // Only the start of the payload goes into the trace, because some payloads here are megabytes
    // long.
    SCOPED_TRACE(std::string(c.command) + " " + c.payload.substr(0, 60));
    Fixture f;
    f.bind_echo(c.command);
    auto answer = f.call(c.command, parse(c.payload));
    ASSERT_TRUE(answer.has_value());
    // An empty rejection marks a case that must be accepted, so the body has to run exactly once.
    if (c.rejection.empty()) {
      EXPECT_EQ(f.body_runs, 1);
      continue;
    }
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), json::Ordered(c.rejection));
    EXPECT_EQ(f.body_runs, 0);
  }
}

TEST(Dispatcher, ValidArgumentsReachTheBody) {
  struct Case {
    const char* command;
    const char* payload;
  };
  // Each case sits at an edge that must still pass. Unknown keys are ignored, even
  // `persist_folder` with a wrong type beside the right key. The integer 8 is good for an f64.
  // 18446744073709551615 is 2^64 - 1, the largest index where std::size_t has 64 bits. A null is
  // fine for the optional username and for the required `json`, whose type takes any value, and an
  // array payload does no harm to a command that needs no key.
  const Case cases[] = {
      {"purge_persist_folder", R"({"persistFolder":"model","persist_folder":1,"extra":[1]})"},
      {"delete_dashboard_login", R"({"url":"http://127.0.0.1:1/x"})"},
      {"http_download_command", R"({"urlAndOutputNames":[["https://a.example/x","x.gguf"]],"persistFolder":"m"})"},
      {"create_subthread_from_messages", R"({"parentThreadId":"t","messageIndex":18446744073709551615})"},
      {"resolve_kavlo_download_url", R"({"repo":"r","budgetGb":8})"},
      {"search_user", R"({"token":"t","username":null})"},
      {"get_thread_list", R"({})"},
      {"clear_logs", R"([])"},
      {"set_settings", R"({"json":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Fixture f;
    f.bind_echo(c.command);
    auto answer = f.call(c.command, parse(c.payload));
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value()) << json::dump(answer->error());
    EXPECT_EQ(f.body_runs, 1);
  }
}

TEST(Dispatcher, OptionalArgumentsAbsentOrNullAreNone) {
  Fixture f;
  std::vector<std::string> seen;
  f.table->bind("add_log", [&](CommandContext&, const Args& args) -> Answer {
    // Reading as an optional gives nullopt for an absent key and for null alike, and has() is
    // false in both cases. That makes the second payload record "b none" and not "b none has".
    auto metadata = args.get<std::optional<json::Value>>("metadata");
    seen.push_back(args.get<std::string>("message") + (metadata ? " " + metadata->dump() : " none") +
                   (args.has("metadata") ? " has" : ""));
    // Keys outside the signature are not readable.
    EXPECT_EQ(args.find("extra"), nullptr);
    return nothing();
  });
  for (const char* payload :
       {R"({"message":"a"})", R"({"message":"b","metadata":null})", R"({"message":"c","metadata":{"k":1},"extra":2})"}) {
    // call() returns only after the answer is in, so the bodies run one after another and `seen`
    // needs no lock.
    auto answer = f.call("add_log", parse(payload));
    ASSERT_TRUE(answer && answer->has_value());
    // The first star opens the optional of call(), the second the answer itself; a body that
    // returns nothing() answers with JSON null.
    EXPECT_EQ(**answer, json::Ordered(nullptr));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a none", "b none", R"(c {"k":1} has)"}));
}

TEST(Dispatcher, BytesPayloadRejectsKeyedCommandsOnly) {
  Fixture f;
  f.bind_echo("add_log");
  f.bind_echo("clear_logs");
  // The length is given explicitly because the bytes are binary data. The JSON payload is null
  // here, and the third argument is what marks the call as one that carries bytes.
  auto keyed = f.call("add_log", nullptr, std::string("\x01\x02", 2));
  ASSERT_TRUE(keyed && !keyed->has_value());
  EXPECT_EQ(keyed->error(), json::Ordered("invalid args `message` for command `add_log`: command add_log expected a "
                                          "value for key message but the IPC call used a bytes payload"));
  // This command has no parameters, so the loop over them never reaches the test for bytes and the
  // body runs.
  auto plain = f.call("clear_logs", nullptr, std::string("x"));
  ASSERT_TRUE(plain && plain->has_value());
  // One run in total: the rejected add_log call never reached its body.
  EXPECT_EQ(f.body_runs, 1);
}

// A table that leaves a command without its body, or binds a name no command
// has, is incomplete; the application refuses to start on it.
TEST(Table, CompleteOnlyWhenEveryCommandIsBoundAndEveryBindMatches) {
  Table table;
  auto body = [](CommandContext&, const Args&) { return nothing(); };
  for (const Signature& sig : signatures()) {
    if (sig.name != "get_llm_attributes" && sig.name != "add_log") table.bind(sig.name, body);
  }
  auto two_left = table.complete();
  ASSERT_FALSE(two_left);
  // The names come in the order of signatures(), not in the order of any bind.
  EXPECT_EQ(two_left.error(), "the command table is incomplete: no body for add_log, get_llm_attributes");

  table.bind("add_log", body);
  table.bind("Login", body);
  // An empty handler counts as a fault of its own and binds nothing. The command therefore shows
  // up twice in the text below, once as having no body and once among the bad binds.
  table.bind("get_llm_attributes", Handler{});
  auto faults = table.complete();
  ASSERT_FALSE(faults);
  EXPECT_EQ(faults.error(), "the command table is incomplete: no body for get_llm_attributes; bodies for no "
                            "command or empty: Login, get_llm_attributes");

  table.bind("get_llm_attributes", body);
  EXPECT_FALSE(table.complete()) << "a fault stays reported once made";
  // Recorded faults cannot be cleared, so success can only be shown on a new table.
  Table clean;
  for (const Signature& sig : signatures()) clean.bind(sig.name, body);
  EXPECT_TRUE(clean.complete());
}

// A body that reads a key as another type than its signature declares stops
// with the call rejected; an absent optional key read as a plain type is T{}.
TEST(Dispatcher, AValueTheBodyCannotReadRejectsTheCall) {
  Fixture f;
  std::vector<std::string> reached;
  // The signature declares `address` as text, so "x" passes the check made before the body. The
  // mismatch appears only when the body asks for a number.
  f.table->bind("fetch_server_models", [&](CommandContext&, const Args& args) -> Answer {
    reached.push_back("api key '" + args.get<std::string>("apiKey") + "'");
    // The failed read ends the body here; the line after it must not run.
    const auto port = args.get<std::uint32_t>("address");
    reached.push_back("read address " + std::to_string(port));
    return nothing();
  });
  auto absent = f.call("fetch_server_models", parse(R"({"address":"x"})"));
  ASSERT_TRUE(absent && !absent->has_value());
  EXPECT_EQ(absent->error(), json::Ordered("invalid args `address` for command `fetch_server_models`: invalid type: "
                                           "string \"x\", expected u32"));
  // A single entry shows both halves: the absent apiKey was read as an empty string, and the body
  // got no further than the read of `address`.
  EXPECT_EQ(reached, std::vector<std::string>{"api key ''"});
}

// Tests fill a table with one family; the others are not there for callers.
TEST(Dispatcher, UnboundCommandsAreNotFound) {
  Fixture f;
  // A nullopt could also mean a timeout, but call() would have recorded a failure for that, so
  // here it stands for a name not found.
  EXPECT_FALSE(f.call("get_llm_attributes", parse(R"({"modelId":"m"})")));
  // The entry exists from the table's construction on, so finding it is not enough: a caller of
  // find() has to look at `bound` too.
  EXPECT_FALSE(f.table->find("get_llm_attributes")->bound);
}

struct Thread {
  std::string id;
};
// Placed in the same namespace as Thread, so that an unqualified read_json call inside a template
// finds it by argument-dependent lookup.
json::Status read_json(json::Node n, Thread& out) { return json::Struct("ThreadData").field("id", out.id).read(n); }

TEST(Dispatcher, NamedTypesUseTheReaderTheirModuleRegisters) {
  Fixture f;
  f.bind_echo("update_thread");
  // Before a reader is registered any value passes.
  auto loose = f.call("update_thread", parse(R"({"thread":5})"));
  ASSERT_TRUE(loose && loose->has_value());
  // Takes effect on the next call, because the reader is looked up each time a value is checked.
  f.table->type<Thread>("ThreadData");
  auto strict = f.call("update_thread", parse(R"({"thread":{"title":"x"}})"));
  ASSERT_TRUE(strict && !strict->has_value());
  EXPECT_EQ(strict->error(), json::Ordered("invalid args `thread` for command `update_thread`: missing field `id`"));
  auto ok = f.call("update_thread", parse(R"({"thread":{"id":"t1"}})"));
  ASSERT_TRUE(ok && ok->has_value());
  // Two runs: the call before the reader was registered and the one with an id. The call without
  // an id was stopped before the body.
  EXPECT_EQ(f.body_runs, 2);
}

// The end of the process waits for the tasks a dispatcher started: one
// counts until its command answered and all it held (the answer callback
// included) is released.
TEST(Dispatcher, WaitsForItsTasksUntilWhatTheyHeldIsReleased) {
  Fixture f;
  std::promise<void> go;
  // A shared future can be copied, which the body needs because std::function stores only copyable
  // callables.
  std::shared_future<void> released = go.get_future().share();
  f.table->bind("get_settings", [released](CommandContext&, const Args&) -> Answer {
    released.wait();
    return nothing();
  });
  auto d = f.dispatcher();
  // The deadline is already reached, so this asks for the current state without waiting: no task
  // has been started yet.
  EXPECT_TRUE(d.wait_for_tasks(runtime::Clock::now()));
  auto held = std::make_shared<int>(0);
  // Watches the callback's capture without keeping it alive. Since `held` is moved into the
  // callback, the pointer expires once the callback and its copies are gone.
  const std::weak_ptr<int> watch = held;
  std::atomic<int> answers{0};
  ASSERT_TRUE(d.dispatch({"get_settings", json::Value::object()}, [held = std::move(held), &answers](Answer) { ++answers; }));
  // The body is still held back by `go`, so the task cannot have ended and the result does not
  // depend on timing.
  EXPECT_FALSE(d.wait_for_tasks(runtime::Clock::now()));
  go.set_value();
  // Without a deadline the wait lasts until the task is done. The two checks below may follow at
  // once, because by then the callback has run and been released.
  EXPECT_TRUE(d.wait_for_tasks(std::nullopt));
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(watch.expired());
}

TEST(Dispatcher, SyncAnswersInsideTheCallAsyncOnTheWorkerPool) {
  Fixture f;
  std::thread::id sync_thread, async_thread;
  f.table->bind("get_logs", [&](CommandContext& ctx, const Args&) -> Answer {
    // Compared later with the id of the test thread: equal for get_logs, different for
    // get_settings.
    sync_thread = std::this_thread::get_id();
    ctx.host->emit("sync_event", json::Ordered{{"n", 1}});
    return json::Ordered("logs");
  });
  f.table->bind("get_settings", [&](CommandContext& ctx, const Args&) -> Answer {
    async_thread = std::this_thread::get_id();
    ctx.emit_to_window("async_event", json::Ordered(2));
    return json::Ordered(nullptr);
  });
  auto d = f.dispatcher();
  std::optional<Answer> sync_answer;
  ASSERT_TRUE(d.dispatch({"get_logs", json::Value::object()}, [&](Answer a) { sync_answer = std::move(a); }));
  // Checked straight after dispatch with no wait, which holds only if the body and the callback
  // both ran inside the call.
  ASSERT_TRUE(sync_answer.has_value());
  EXPECT_EQ(**sync_answer, json::Ordered("logs"));
  EXPECT_EQ(sync_thread, std::this_thread::get_id());

  auto async_answer = f.call("get_settings", json::Value::object());
  ASSERT_TRUE(async_answer && async_answer->has_value());
  EXPECT_NE(async_thread, std::this_thread::get_id());
  // Read without the mutex, which is fine here because both answers are in and no body is left to
  // emit.
  EXPECT_EQ(f.host->events, (std::vector<std::string>{"sync_event {\"n\":1}", "main:async_event 2"}));
}

TEST(Dispatcher, AsyncCallsOfOneCommandRunConcurrently) {
  Fixture f;
  std::mutex mutex;
  std::condition_variable cv;
  int running = 0;
  // The wait gives up the lock, so the second body can enter, raise the count to 2 and wake the
  // first. If the calls ran one after the other, the first would wait out its 10 seconds and
  // answer false.
  f.table->bind("stop_generation", [&](CommandContext&, const Args& args) -> Answer {
    std::unique_lock lock(mutex);
    ++running;
    cv.notify_all();
    // Each call waits until the other one runs too.
    bool both = cv.wait_for(lock, 10s, [&] { return running >= 2; });
    return json::Ordered(both);
  });
  auto d = f.dispatcher();
  std::promise<Answer> p1, p2;
  // The callbacks refer to the promises on this stack frame, so the test has to collect both
  // answers before it returns.
  ASSERT_TRUE(d.dispatch({"stop_generation", parse(R"({"modelId":"a"})")}, [&](Answer a) { p1.set_value(a); }));
  ASSERT_TRUE(d.dispatch({"stop_generation", parse(R"({"modelId":"b"})")}, [&](Answer a) { p2.set_value(a); }));
  EXPECT_EQ(*p1.get_future().get(), json::Ordered(true));
  EXPECT_EQ(*p2.get_future().get(), json::Ordered(true));
}

// A body that took its answer returns at once; the call is answered, and
// counts as running, until the Responder is used, or dropped unused.
TEST(Dispatcher, AnAnswerTakenForLaterIsGivenOnceFromAnotherThread) {
  Fixture f;
  std::mutex mutex;
  std::vector<Responder> taken;
  f.table->bind("get_settings", [&](CommandContext& ctx, const Args&) -> Answer {
    // Two calls of this command may run at the same time on different workers, so the vector is
    // filled under the lock.
    std::lock_guard lock(mutex);
    taken.push_back(ctx.answer_later());
    // Once answer_later() has been called, the returned value is dropped; neither caller may see
    // "ignored".
    return json::Ordered("ignored");
  });
  auto d = f.dispatcher();
  std::promise<Answer> used, dropped;
  ASSERT_TRUE(d.dispatch({"get_settings", json::Value::object()}, [&](Answer a) { used.set_value(std::move(a)); }));
  ASSERT_TRUE(d.dispatch({"get_settings", json::Value::object()}, [&](Answer a) { dropped.set_value(std::move(a)); }));
  auto taken_both = [&] {
    std::lock_guard lock(mutex);
    return taken.size() == 2;
  };
  while (!taken_both()) std::this_thread::yield();
  // Both Responders are still held here, so both calls count as running although their bodies had
  // nothing left to do.
  EXPECT_FALSE(d.wait_for_tasks(runtime::Clock::now()));
  std::vector<Responder> responders;
  {
    std::lock_guard lock(mutex);
    // Moves the Responders out of the shared vector, so that the thread below holds the last of
    // them and decides when they end.
    responders = std::move(taken);
  }
  std::thread([&] {
    responders[0](json::Ordered("later"));
    // The second use must have no effect. If it reached the callback, set_value would throw, since
    // a promise takes only one value.
    responders[0](json::Ordered("twice"));
    // Destroys the unused Responder, and it is this that answers the second call with a rejection.
    responders.clear();
  }).join();
  EXPECT_TRUE(d.wait_for_tasks(std::nullopt));
  // Which body ran first is not fixed: one answer is the given one, the other
  // the rejection of the Responder dropped unused.
  std::vector<Answer> answers = {used.get_future().get(), dropped.get_future().get()};
  // Finds the call that got the value; `1 - given` is then the index of the other one.
  const int given = answers[0].has_value() ? 0 : 1;
  ASSERT_TRUE(answers[given].has_value());
  EXPECT_EQ(*answers[given], json::Ordered("later"));
  ASSERT_FALSE(answers[1 - given].has_value());
  EXPECT_EQ(answers[1 - given].error(), json::Ordered("command get_settings ended without an answer"));
}

TEST(Dispatcher, ABodyThatThrowsIsRejectedWithItsText) {
  Fixture f;
  // The exception must not escape the dispatcher: its what() text becomes the error of the answer,
  // with nothing added to it.
  f.table->bind("get_settings", [](CommandContext&, const Args&) -> Answer { throw std::runtime_error("boom"); });
  auto answer = f.call("get_settings", json::Value::object());
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error(), json::Ordered("boom"));
}

}  // namespace
}  // namespace olv::command_bindings
