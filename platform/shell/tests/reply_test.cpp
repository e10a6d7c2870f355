/*
 * Checks that a reply reaches its sink exactly once, whether eight threads race to answer it or
 * nobody does, and how values and error texts are serialised. The sinks append to one
 * mutex-guarded list, which the tests read without the lock once the threads have joined.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/shell/ipc.h"

using olv::shell::Reply;

namespace {

struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> seen;
  Reply::Sink sink() {
    return [this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      seen.emplace_back(ok, std::move(text));
    };
  }
};

}  // namespace

TEST(IpcReply, AnswersOnceFromAnyThread) {
  Answers answers;
  {
    Reply reply(answers.sink());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([reply, i] { i % 2 ? reply.resolve(i) : reply.reject("e" + std::to_string(i)); });
    for (auto& t : threads) t.join();
    // The reply is still alive here; its destructor runs at the end of the block and must not add
    // a second entry.
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(answers.seen.size(), 1u);
}

TEST(IpcReply, CarriesJsonAndRejectsWhenDropped) {
  Answers answers;
  Reply(answers.sink()).resolve({{"a", 1}, {"text", "\xff"}});  // invalid UTF-8 is replaced, not thrown
  Reply(answers.sink()).reject("Command x not found");
  { Reply unanswered(answers.sink()); }
  ASSERT_EQ(answers.seen.size(), 3u);
  EXPECT_EQ(answers.seen[0], std::make_pair(true, std::string("{\"a\":1,\"text\":\"\xEF\xBF\xBD\"}")));
  EXPECT_EQ(answers.seen[1], std::make_pair(false, std::string("\"Command x not found\"")));
  EXPECT_FALSE(answers.seen[2].first);
}
