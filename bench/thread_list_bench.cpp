// The thread list and the thread lookup on a large app database: 10,000
// threads of 50 messages stored, then get_thread_list (all threads, by
// workspace, by groups, by both, by search text) and get_full_thread_object
// called through the dispatcher of a headless core, as the interface calls
// them. Prints the median (p50) and p90 of each in milliseconds and the
// number of threads each list holds; then the list right after each of a
// series of saves. Targets: p50 at most 20 ms for each, and at most 500 ms
// for the first list, which builds the list entries of all threads.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/json/write.h"
#include "src/app/headless.h"
#include "src/db/chat/stored_thread.h"
#include "src/db/chat/thread_data.h"
#include "src/db/store_db_utils.h"
#include "tools/testing/temp_dir.h"

namespace {

using olv::json::Value;
using Clock = std::chrono::steady_clock;
namespace chat = olv::db::chat;

constexpr int kThreads = 10000;
constexpr int kMessages = 50;
constexpr int kWorkspaces = 20;
constexpr int kGroups = 10;
constexpr int kListRuns = 41;
constexpr int kLookupRuns = 401;
constexpr double kTargetMs = 20;
constexpr double kFirstTargetMs = 500;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "thread_list_bench: %s\n", message.c_str());
  std::exit(1);
}

std::string key_of(int i) { return "bench" + std::to_string(100000 + i); }

// Every third thread has no group; every hundredth is hidden from the list.
chat::StoredThread make_thread(int i, std::mt19937& rng) {
  chat::StoredThread t;
  t.id = olv::docstore::RecordId{"thread", key_of(i)};
  t.timestamp_created = 1700000000 + static_cast<std::uint64_t>(i) * 7;
  t.timestamp_updated = t.timestamp_created + 60;
  t.title = "Thread " + std::to_string(i) + " about topic " + std::to_string(i % 37);
  t.workspace_id = olv::docstore::RecordId{"workspace", "w" + std::to_string(i % kWorkspaces)};
  if (i % 3 != 0) t.group_ids.push_back(olv::docstore::RecordId{"group", "g" + std::to_string(i % kGroups)});
  if (i % 100 == 0) t.extension_context = Value{{"hiddenFromMainThreadList", true}};
  t.files = {"notes.pdf"};
  std::uniform_int_distribution<int> length(120, 600);
  for (int m = 0; m < kMessages; ++m) {
    chat::Message message;
    message.role = m % 2 == 0 ? "user" : "assistant";
    std::string text = "Message " + std::to_string(m) + " of thread " + std::to_string(i) + ": ";
    text.resize(static_cast<std::size_t>(length(rng)), 'x');
    message.content.push_back(chat::Text{std::move(text)});
    if (m % 2 == 1) message.content.push_back(chat::Reasoning{"thinking about it"});
    t.messages.push_back(std::move(message));
  }
  return t;
}

void fill(const olv::app::HeadlessCore& core) {
  auto db = core.state().app_db->read();
  if (!db->has_value()) die("the app database did not open");
  const olv::docstore::Session session = (*db)->new_session();
  std::mt19937 rng(7);
  constexpr int kBatch = 500;
  for (int start = 0; start < kThreads; start += kBatch) {
    auto tx = session.begin();
    if (!tx) die(tx.error().message);
    const olv::docstore::Table table = tx->table("thread");
    for (int i = start; i < std::min(kThreads, start + kBatch); ++i) {
      const chat::StoredThread t = make_thread(i, rng);
      if (auto r = table.create(t.id->key, chat::into_value(t)); !r) die(r.error().message);
    }
    if (auto r = tx->commit(); !r) die(r.error().message);
  }
}

struct Figures {
  double p50_ms;
  double p90_ms;
  std::size_t size;
};

Figures measure(olv::app::HeadlessCore& core, const std::string& command, int runs,
                const std::function<Value(int)>& args) {
  std::vector<double> ms;
  std::size_t size = 0;
  for (int r = 0; r < runs; ++r) {
    Value a = args(r);
    const auto start = Clock::now();
    auto out = core.call(command, std::move(a));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!out.ok) die(command + " failed: " + olv::json::dump(out.value));
    size = out.value.is_array() ? out.value.size() : out.value["messages"].size();
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], size};
}

}  // namespace

// An optional argument names a data folder to use and keep (for a look at
// the stored database afterwards); otherwise a temporary one is used.
int main(int argc, char** argv) {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  auto dir = olv::test::TempDir::create(tmp, "thread-list-bench");
  if (!dir) die(dir.error());
  const std::filesystem::path data = argc > 1 ? std::filesystem::path(argv[1]) : dir->path() / "data";
  auto core = olv::app::HeadlessCore::start(data);
  if (!core) die(core.error());

  const auto fill_start = Clock::now();
  fill(**core);
  std::printf("stored %d threads of %d messages in %.1f s\n", kThreads, kMessages,
              std::chrono::duration<double>(Clock::now() - fill_start).count());

  // The threads were stored behind the commands' back, as by an older
  // version: the first list builds the list entries of all of them.
  const auto first_start = Clock::now();
  auto first = (*core)->call("get_thread_list", Value::object());
  const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - first_start).count();
  if (!first.ok) die(olv::json::dump(first.value));
  first = {};
  std::printf("first get_thread_list, building the list entries: %.1f ms (target at most %.0f)\n", first_ms,
              kFirstTargetMs);

  struct Case {
    const char* name;
    std::string command;
    int runs;
    std::function<Value(int)> args;
  };
  const std::vector<Case> cases = {
      {"get_thread_list, no filter", "get_thread_list", kListRuns, [](int) { return Value::object(); }},
      {"get_thread_list, workspace", "get_thread_list", kListRuns,
       [](int r) { return Value{{"workspaceId", "w" + std::to_string(r % kWorkspaces)}}; }},
      {"get_thread_list, groups", "get_thread_list", kListRuns,
       [](int r) { return Value{{"groupIds", {"g" + std::to_string(r % kGroups), "group:g9"}}}; }},
      {"get_thread_list, workspace + groups", "get_thread_list", kListRuns,
       [](int r) {
         return Value{{"workspaceId", "workspace:w" + std::to_string(r % kWorkspaces)},
                      {"groupIds", {"g" + std::to_string(r % kGroups)}}};
       }},
      {"get_thread_list, search", "get_thread_list", kListRuns,
       [](int r) { return Value{{"searchQuery", "topic " + std::to_string(r % 37)}}; }},
      {"get_full_thread_object", "get_full_thread_object", kLookupRuns,
       [](int r) { return Value{{"threadId", key_of((r * 7919) % kThreads)}}; }},
  };
  std::printf("%-40s %10s %10s %8s\n", "call", "p50 ms", "p90 ms", "items");
  bool over = false;
  for (const Case& c : cases) {
    const Figures f = measure(**core, c.command, c.runs, c.args);
    std::printf("%-40s %10.2f %10.2f %8zu\n", c.name, f.p50_ms, f.p90_ms, f.size);
    over = over || f.p50_ms > kTargetMs;
  }
  // A save changes the list entries; the list kept in memory follows it.
  {
    std::vector<double> ms;
    for (int r = 0; r < kListRuns; ++r) {
      auto thread = (*core)->call("get_full_thread_object", Value{{"threadId", key_of(r)}});
      if (!thread.ok) die(olv::json::dump(thread.value));
      thread.value["title"] = "Saved " + std::to_string(r);
      if (auto saved = (*core)->call("update_thread", Value{{"thread", thread.value}}); !saved.ok) {
        die(olv::json::dump(saved.value));
      }
      // Timed up to the answer, as above: dropping it comes after the clock.
      const auto start = Clock::now();
      auto out = (*core)->call("get_thread_list", Value::object());
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!out.ok) die(olv::json::dump(out.value));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-40s %10.2f %10.2f\n", "get_thread_list, first after a save", ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
    over = over || ms[ms.size() / 2] > kTargetMs;
  }
  std::printf("target: p50 at most %.0f ms for each call above, first list at most %.0f ms: %s\n", kTargetMs,
              kFirstTargetMs, over || first_ms > kFirstTargetMs ? "MISSED" : "met");
  return 0;
}
