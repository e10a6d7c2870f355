/*
 * Checks how DownloadManager stops transfers, deletes their temporary files and keeps runs of one
 * id apart. A test plays the part of a transfer task: it makes a stop channel, registers the
 * sending half with the manager, and keeps the receiving half to see whether a stop arrived.
 * Registration, stop and unregistration are separate steps, and an entry outlives the stop until
 * it is unregistered. Most tests use paths that need not exist; only the deletion test touches the
 * disk.
 */
#include "src/download_manager/download_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tools/testing/temp_dir.h"

namespace olv::download_manager {
namespace {

using namespace std::chrono_literals;

// Both ends of one stop channel. The sender is moved into the manager on registration, the
// receiver stays with the test.
struct Transfer {
  StopReceiver receiver;
  StopSignal sender;
};

Transfer transfer() {
  auto [sender, receiver] = runtime::oneshot::channel<std::monostate>();
  // The channel hands out the sender first, while the struct holds the receiver first, so the two
  // change places here.
  return {std::move(receiver), std::move(sender)};
}

// Polls without blocking. A delivered value counts as stopped, and so does any error other than
// empty; only an empty channel means the transfer may go on.
bool stopped(StopReceiver& r) {
  auto got = r.try_recv();
  return got || got.error() != runtime::WaitError::empty;
}

// One id can hold several files, and a single stop reaches them all. The boolean result tells
// whether a temporary file was deleted, so it is false here, where deletion was not asked for. A
// second stop finds entries whose signals are spent, which is a different error from an unknown
// id.
TEST(DownloadManager, StopFiresEverySignalOnceAndThenReportsAlreadyStopped) {
  auto manager = std::make_shared<DownloadManager>();
  EXPECT_EQ(manager->stop_download_by_id("download_1", false).error(), "Download not found for id: download_1");

  auto a = transfer();
  auto b = transfer();
  manager->register_session_download("download_1", "a.gguf", "/nowhere/a.gguf.OlvTramelDownload", std::move(a.sender));
  manager->register_session_download("download_1", "b.gguf", "/nowhere/b.gguf.OlvTramelDownload", std::move(b.sender));
  EXPECT_FALSE(stopped(a.receiver));

  auto first = manager->stop_download_by_id("download_1", false);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  EXPECT_TRUE(stopped(a.receiver));
  EXPECT_TRUE(stopped(b.receiver));
  // The entries stay until their tasks unregister.
  EXPECT_EQ(manager->tracked_files("download_1"), (std::vector<std::string>{"a.gguf", "b.gguf"}));
  EXPECT_EQ(manager->stop_download_by_id("download_1", false).error(), "Download download_1 is already stopped");

  manager->unregister_session_download("download_1", "a.gguf");
  EXPECT_EQ(manager->tracked_files("download_1"), (std::vector<std::string>{"b.gguf"}));
  manager->unregister_session_download("download_1", "b.gguf");
  EXPECT_EQ(manager->stop_download_by_id("download_1", false).error(), "Download not found for id: download_1");
}

TEST(DownloadManager, DeletingRemovesTheTemporaryFileAndNeverTheFinalOne) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "manager");
  ASSERT_TRUE(dir);
  const auto final_path = *dir / "model.gguf";
  const auto temp_path = get_temp_file_path(final_path);
  // The stream is a temporary, closed at the end of the statement, so the content is on disk
  // before the manager looks for the file.
  std::ofstream(final_path) << "complete";
  std::ofstream(temp_path) << "part";

  auto manager = std::make_shared<DownloadManager>();
  auto t = transfer();
  manager->register_session_download("download_2", "model.gguf", temp_path, std::move(t.sender));
  EXPECT_EQ(manager->stop_download_by_id("download_2", true), true);
  EXPECT_FALSE(std::filesystem::exists(temp_path));
  EXPECT_TRUE(std::filesystem::exists(final_path));

  // The temporary file is already gone: nothing is deleted, the final file stays.
  auto again = transfer();
  // The stopped entry is still registered, and stopping it again would report "already stopped",
  // so it is replaced by one with an unused signal. A missing temporary file then gives false, not
  // an error.
  manager->unregister_session_download("download_2", "model.gguf");
  manager->register_session_download("download_2", "model.gguf", temp_path, std::move(again.sender));
  EXPECT_EQ(manager->stop_download_by_id("download_2", true), false);
  EXPECT_TRUE(std::filesystem::exists(final_path));
}

// A lookup by file name returns the id it was found under together with the result of the stop.
// With no match the id is empty and the error quotes the file name.
TEST(DownloadManager, StopByFileNameFindsTheSession) {
  auto manager = std::make_shared<DownloadManager>();
  auto in_session = transfer();
  auto plain = transfer();
  manager->register_session_download("download_3", "m.gguf", "/x/m.gguf.OlvTramelDownload", std::move(in_session.sender));
  manager->register_download("p.bin", "/x/p.bin.OlvTramelDownload", std::move(plain.sender));

  auto [session, result] = manager->stop_download("m.gguf", false);
  EXPECT_EQ(session, "download_3");
  EXPECT_TRUE(result);
  EXPECT_TRUE(stopped(in_session.receiver));

  auto [no_session, plain_result] = manager->stop_download("p.bin", false);
  EXPECT_EQ(no_session, "p.bin");  // a plain transfer is recorded under its own name
  EXPECT_TRUE(plain_result);
  EXPECT_TRUE(stopped(plain.receiver));
  manager->unregister_download("p.bin");
  EXPECT_TRUE(manager->tracked_files("p.bin").empty());

  auto [none, missing] = manager->stop_download("other.gguf", true);
  EXPECT_FALSE(none);
  EXPECT_EQ(missing.error(), "Download not found for id: other.gguf");
}

// At most one run per id exists at a time: a second begin_run blocks until the first run object is
// destroyed.
TEST(DownloadManager, OneRunPerIdAndAStopEndsTheRun) {
  auto manager = std::make_shared<DownloadManager>();
  auto first = manager->begin_run("download_4");
  auto t = transfer();
  manager->register_session_download("download_4", "m.gguf", "/x/m", std::move(t.sender));
  ASSERT_TRUE(manager->stop_download_by_id("download_4", false));
  EXPECT_TRUE(first->token().is_cancelled());

  std::atomic<bool> second_started{false};
  std::thread later([&] {
    auto second = manager->begin_run("download_4");
    second_started = true;
    // The cancellation belongs to the first run and must not carry over to the one that follows.
    EXPECT_FALSE(second->token().is_cancelled());
  });
  // Gives the thread time to reach begin_run and block there, so the check that follows means
  // something.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second_started);
  EXPECT_FALSE(manager->wait_until_idle("download_4", 10ms));
  // Destroying the run object is what lets the waiting thread continue. The join must come before
  // the idle check, because the second run lives until the lambda returns.
  first.reset();
  later.join();
  EXPECT_TRUE(second_started);
  EXPECT_TRUE(manager->wait_until_idle("download_4", 1s));
  EXPECT_FALSE(manager->cancel_run("download_4"));
}

}  // namespace
}  // namespace olv::download_manager
