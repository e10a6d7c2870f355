// The registry: states and their broadcast, waiting for a running load,
// replacement, and the short text a failed load leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "platform/json/write.h"
#include "src/model_engine/model_engine.h"
#include "src/model_engine/tests/fake_backend.h"
#include "src/model_engine/tests/rig_fixture.h"

namespace olv::model_engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;

// Every event the receiver holds right now.
std::vector<ModelStatusEvent> drain(runtime::broadcast::Receiver<ModelStatusEvent>& rx) {
  std::vector<ModelStatusEvent> out;
  while (auto e = rx.try_recv()) out.push_back(*e);
  return out;
}

TEST(LoadingStatus, JsonAndDebugForms) {
  EXPECT_EQ(json::dump(write_json(LoadingStatus::unloaded())), R"("unloaded")");
  EXPECT_EQ(json::dump(write_json(LoadingStatus::loading(0))), R"({"loading":{"status_pct":0}})");
  EXPECT_EQ(json::dump(write_json(LoadingStatus::loaded())), R"("loaded")");
  EXPECT_EQ(json::dump(write_json(LoadingStatus::failed("boom"))), R"({"failed":{"message":"boom"}})");
  EXPECT_EQ(json::dump(write_json(ModelStatusEvent{"m", LoadingStatus::loaded()})),
            R"({"model_id":"m","status":"loaded"})");
  EXPECT_EQ(fmt::format("{}", LoadingStatus::loading(0)), "Loading { status_pct: 0 }");
  EXPECT_EQ(fmt::format("{}", LoadingStatus::failed("a \"b\"")), R"(Failed { message: "a \"b\"" })");
}

// A stop reaches the answers of its model asked for before it, begun or
// not, and no later one nor another model's; an unload ends them as
// unloaded and holds the answers asked for after it until it has ended; a
// stop waits for the streaming of the answers it ended, not for those that
// never streamed.
TEST(AnswerOrder, StopsAndUnloadsReachTheAnswersAskedForBeforeThem) {
  AnswerOrder order;
  const auto before = order.answer_arrives("m");
  const auto other = order.answer_arrives("n");
  const auto stopped = order.stop_arrives("m");
  const auto after = order.answer_arrives("m");
  EXPECT_TRUE(before->stops().stop.is_cancelled());
  EXPECT_FALSE(before->stops().unloaded.is_cancelled());
  EXPECT_FALSE(before->begin());
  EXPECT_FALSE(other->stops().stop.is_cancelled());
  EXPECT_FALSE(after->stops().stop.is_cancelled());
  stopped.wait();  // nothing of `before` streams

  auto unload = order.unload_arrives("m");
  const auto held = order.answer_arrives("m");
  EXPECT_TRUE(after->stops().unloaded.is_cancelled() && after->stops().stop.is_cancelled());
  EXPECT_FALSE(held->stops().stop.is_cancelled());
  auto begun = std::async(std::launch::async, [&] { return held->begin(); });
  EXPECT_EQ(begun.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(other->begin());  // another model's answers are not held
  unload.reset();
  EXPECT_TRUE(begun.get());

  // A stop answers once the streaming it ended is over.
  std::future<void> waited;
  {
    const AnswerOrder::Answer::Streaming streaming = held->streaming();
    const auto ending = order.stop_arrives("m");
    EXPECT_TRUE(held->stops().stop.is_cancelled());
    waited = std::async(std::launch::async, [ending] { ending.wait(); });
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
  }
  waited.get();
}

TEST(ModelEngine, UnknownIdsAndEmptyRegistry) {
  ModelEngine engine;
  EXPECT_TRUE(engine.list_model_statuses().empty());
  EXPECT_FALSE(engine.is_loaded("x"));
  EXPECT_EQ(engine.get_llm("x").error().message, "No model registered for id x");
  EXPECT_EQ(engine.get_llm_status("x").error().message, "No model registered for id x");
  EXPECT_EQ(engine.get_llm_settings("x").error().message, "No model registered for id x");
  EXPECT_EQ(engine.load_llm("x", std::nullopt).error().message, "No model registered for id x");
  EXPECT_EQ(engine.unload_llm("x").error().message, "No model registered for id x");
  // A status for an unregistered id is still broadcast and changes nothing.
  auto rx = engine.subscribe();
  engine.emit_status("x", LoadingStatus::loaded());
  EXPECT_EQ(drain(rx), (std::vector<ModelStatusEvent>{{"x", LoadingStatus::loaded()}}));
  EXPECT_TRUE(engine.list_model_statuses().empty());
}

TEST(ModelEngine, LoadAndUnloadAnnounceEveryState) {
  ModelEngine engine;
  auto backend = std::make_shared<FakeBackend>();
  auto rx = engine.subscribe();
  engine.register_llm("m", backend, std::nullopt);
  EXPECT_EQ(engine.get_llm_settings("m").value(), json::Value::object());
  ASSERT_TRUE(engine.load_llm("m", std::nullopt).has_value());
  EXPECT_TRUE(engine.is_loaded("m"));
  ASSERT_TRUE(engine.unload_llm("m").has_value());
  EXPECT_EQ(drain(rx), (std::vector<ModelStatusEvent>{{"m", LoadingStatus::unloaded()},
                                                      {"m", LoadingStatus::loading(0)},
                                                      {"m", LoadingStatus::loaded()},
                                                      {"m", LoadingStatus::unloaded()}}));
  EXPECT_EQ(backend->unloads, 1);
  EXPECT_EQ(engine.get_llm_status("m").value(), LoadingStatus::unloaded());
}

TEST(ModelEngine, UnloadOfANeverLoadedModelStillAnnouncesUnloaded) {
  ModelEngine engine;
  auto backend = std::make_shared<FakeBackend>();
  engine.register_llm("m", backend, json::Value{{"tokenWindow", 4096}});
  auto rx = engine.subscribe();
  ASSERT_TRUE(engine.unload_llm("m").has_value());
  // Told all the same: it may be loading, or preparing an answer.
  EXPECT_EQ(backend->unloads, 1);
  EXPECT_EQ(drain(rx), (std::vector<ModelStatusEvent>{{"m", LoadingStatus::unloaded()}}));
  EXPECT_EQ(engine.get_llm_settings("m").value(), (json::Value{{"tokenWindow", 4096}}));
}

TEST(ModelEngine, AnUnloadDuringALoadLeavesTheModelUnloaded) {
  ModelEngine engine;
  auto backend = std::make_shared<FakeBackend>();
  std::promise<void> release;
  backend->load_gate = release.get_future().share();
  engine.register_llm("m", backend, std::nullopt);
  auto rx = engine.subscribe();
  auto loading = std::async(std::launch::async, [&] { return engine.load_llm("m", std::nullopt); });
  while (backend->loads == 0) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(engine.unload_llm("m").has_value());
  release.set_value();
  // The load ends as unloaded, not as loaded: the unload has the last word.
  EXPECT_EQ(loading.get().error().message, kUnloadedWhileLoading);
  EXPECT_EQ(engine.get_llm_status("m").value(), LoadingStatus::unloaded());
  EXPECT_EQ(drain(rx), (std::vector<ModelStatusEvent>{{"m", LoadingStatus::loading(0)},
                                                      {"m", LoadingStatus::unloaded()},
                                                      {"m", LoadingStatus::unloaded()}}));
}

TEST(ModelEngine, ReRegisteringUnloadsTheLoadedBackendFirst) {
  ModelEngine engine;
  auto first = std::make_shared<FakeBackend>();
  auto second = std::make_shared<FakeBackend>();
  engine.register_llm("m", first, std::nullopt);
  ASSERT_TRUE(engine.load_llm("m", std::nullopt).has_value());
  auto rx = engine.subscribe();
  engine.register_llm("m", second, std::nullopt);
  EXPECT_EQ(first->unloads, 1);
  EXPECT_EQ(engine.get_llm("m").value(), second);
  EXPECT_EQ(engine.get_llm_status("m").value(), LoadingStatus::unloaded());
  EXPECT_EQ(drain(rx), (std::vector<ModelStatusEvent>{{"m", LoadingStatus::unloaded()}}));
}

TEST(ModelEngine, FailedLoadKeepsTheBackendErrorAndSummarises) {
  ModelEngine engine;
  auto backend = std::make_shared<FakeBackend>();
  backend->load_error = Error("\n   \nserver launch failed: exited early\nCommand: llama-server ...");
  engine.register_llm("m", backend, std::nullopt);
  auto result = engine.load_llm("m", std::nullopt);
  EXPECT_EQ(result.error(), *backend->load_error);
  EXPECT_EQ(engine.get_llm_status("m").value(), LoadingStatus::failed("server launch failed: exited early"));
  EXPECT_FALSE(engine.is_loaded("m"));
}

TEST(ModelEngine, ASecondLoadWaitsForTheRunningOne) {
  for (bool fails : {false, true}) {
    ModelEngine engine;
    auto backend = std::make_shared<FakeBackend>();
    backend->load_time = 400ms;
    if (fails) backend->load_error = Error("first line\nsecond");
    engine.register_llm("m", backend, std::nullopt);
    auto first = std::async(std::launch::async, [&] { return engine.load_llm("m", std::nullopt); });
    auto second = std::async(std::launch::async, [&] { return engine.load_llm("m", std::nullopt); });
    auto a = first.get();
    auto b = second.get();
    // Whichever came second waited: the backend loaded once.
    EXPECT_EQ(backend->loads, 1);
    if (fails) {
      std::vector<std::string> messages{a.error().message, b.error().message};
      EXPECT_THAT(messages, ::testing::UnorderedElementsAre("first line\nsecond", "Model m failed to load: first line"));
    } else {
      EXPECT_TRUE(a.has_value());
      EXPECT_TRUE(b.has_value());
    }
  }
}

TEST(ModelEngine, AWaiterSeesAnUnloadInsteadOfTheEnd) {
  ModelEngine engine;
  auto backend = std::make_shared<FakeBackend>();
  engine.register_llm("m", backend, std::nullopt);
  engine.emit_status("m", LoadingStatus::loading(0));  // a load is running somewhere
  auto waiter = std::async(std::launch::async, [&] { return engine.load_llm("m", std::nullopt); });
  std::this_thread::sleep_for(100ms);
  engine.emit_status("m", LoadingStatus::unloaded());
  EXPECT_EQ(waiter.get().error().message, "Model m finished loading as unloaded");
  EXPECT_EQ(backend->loads, 0);
}

// A registration while a load of the replaced entry runs: a call waiting
// for that load ends at once as unloaded (one that came too late for it
// loads the new backend instead), the replaced backend is let go, and
// nothing of the old entry is announced for the id afterwards.
TEST(ModelEngine, RegisteringAgainEndsTheWaitersOfTheReplacedEntry) {
  ModelEngine engine;
  auto first = std::make_shared<FakeBackend>();
  std::promise<void> release;
  first->load_gate = release.get_future().share();
  engine.register_llm("m", first, std::nullopt);
  auto loader = std::async(std::launch::async, [&] { return engine.load_llm("m", std::nullopt); });
  while (first->loads == 0) std::this_thread::sleep_for(1ms);
  auto waiter = std::async(std::launch::async, [&] { return engine.load_llm("m", std::nullopt); });
  std::this_thread::sleep_for(50ms);  // time to subscribe to the running load
  auto rx = engine.subscribe();

  auto second = std::make_shared<FakeBackend>();
  engine.register_llm("m", second, std::nullopt);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  const auto waited = waiter.get();
  if (second->loads == 0) {
    EXPECT_EQ(waited.error().message, "Model m finished loading as unloaded");
  } else {
    EXPECT_TRUE(waited.has_value());
  }
  EXPECT_EQ(first->unloads, 1);
  release.set_value();
  EXPECT_EQ(loader.get().error().message, kUnloadedWhileLoading);
  EXPECT_EQ(first->loads, 1);
  const auto events = drain(rx);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (ModelStatusEvent{"m", LoadingStatus::unloaded()}));
  // Only the new backend's load follows, if any.
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(second->loads, 1) << json::dump(write_json(events[i]));

  ASSERT_TRUE(engine.load_llm("m", std::nullopt).has_value());
  EXPECT_EQ(second->loads, 1);
  EXPECT_TRUE(engine.is_loaded("m"));
}

// A load asked for once another has put the backend up starts nothing: the
// status catches up instead.
TEST(ModelEngine, ALoadThatFindsTheBackendLoadedStartsNothing) {
  ModelEngine engine;
  auto backend = std::make_shared<FakeBackend>();
  engine.register_llm("m", backend, std::nullopt);
  backend->loaded = true;
  auto rx = engine.subscribe();
  ASSERT_TRUE(engine.load_llm("m", std::nullopt).has_value());
  EXPECT_EQ(backend->loads, 0);
  EXPECT_EQ(drain(rx), (std::vector<ModelStatusEvent>{{"m", LoadingStatus::loaded()}}));
  ASSERT_TRUE(engine.load_llm("m", std::nullopt).has_value());
  EXPECT_TRUE(drain(rx).empty());
}

// A local server that ends by itself leaves its model unloaded, announced,
// and the next load starts it again; the end of a server that was replaced
// before it ended changes nothing.
TEST(ModelEngine, AModelWhoseServerEndsByItselfReadsUnloaded) {
  test::FakeOpenAiServer server;
  auto local = testing::local_rig(server);
  ModelEngine engine;
  engine.register_llm("m", local.rig, std::nullopt);
  ASSERT_TRUE(engine.load_llm("m", std::nullopt).has_value());
  auto rx = engine.subscribe();

  local.kill_server();
  EXPECT_FALSE(engine.is_loaded("m"));
  EXPECT_FALSE(local.rig->is_loaded());
  EXPECT_EQ(drain(rx), (std::vector<ModelStatusEvent>{{"m", LoadingStatus::unloaded()}}));
  EXPECT_EQ(*local.stops, 1);  // its handle went with it

  ASSERT_TRUE(engine.load_llm("m", std::nullopt).has_value());
  EXPECT_EQ(local.launches->size(), 2u);
  const std::function<void()> second_ends = *local.on_exit;
  ASSERT_TRUE(local.rig->load(std::nullopt).has_value());  // replaced by a third
  drain(rx);
  second_ends();
  EXPECT_TRUE(engine.is_loaded("m"));
  EXPECT_TRUE(local.rig->is_loaded());
  EXPECT_TRUE(drain(rx).empty());
}

TEST(SummarizeLoadError, Cases) {
  const std::string long_line(400, 'x');
  std::string two_byte;
  for (int i = 0; i < 330; ++i) two_byte += "é";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "The model backend did not start."},
      {" \r\n\t\n", "The model backend did not start."},
      {"\n   \n  real cause  \nmore", "real cause"},
      {"line one\r\nline two", "line one"},
      {long_line, std::string(320, 'x') + "..."},
      {std::string(320, 'y'), std::string(320, 'y')},
      {two_byte, two_byte.substr(0, 640) + "..."},
  };
  for (const auto& [text, summary] : cases) EXPECT_EQ(summarize_load_error(Error(text)), summary) << text;
}

}  // namespace
}  // namespace olv::model_engine
