// Uploads from a local path against the fake dashboard: chunking, offsets,
// progress events, answers, and every way an upload ends early.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/write.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/testing/command_harness.h"
#include "src/dashboard_commands/upload_from_path.h"
#include "tools/testing/temp_dir.h"

namespace olv::dashboard_commands {
namespace {

namespace fs = std::filesystem;
using namespace olv_dashboard;
using testing::CommandHarness;
using testing::FakeAnswer;
using testing::FakeCall;

// Size of a full chunk as the tests expect it, 8 * 1024 * 1024 bytes. File sizes and expected
// percentages below are built on it, so it must agree with the uploader's own chunk size.
constexpr std::size_t kChunk = 8388608;

using dashboard_commands::testing::text;

// A dashboard that keeps what it receives and reports the total so far,
// complete once `complete_at` bytes are in.
struct Receiver {
  std::mutex mutex;
  Bytes received;
  // The default is the largest 64-bit value, which no test file reaches, so replies stay
  // incomplete unless a test lowers it.
  std::uint64_t complete_at = ~0ull;

  FakeAnswer operator()(const FakeCall& call) {
    auto chunk = call.decode<UploadChunkObj>();
    // Held over both the append and the reading of the total, so the count in a reply matches the
    // chunk it answers.
    std::lock_guard lock(mutex);
    received.insert(received.end(), chunk.chunk_data.begin(), chunk.chunk_data.end());
    UploadChunkReply reply;
    reply.result = "chunk " + std::to_string(chunk.chunk_index);
    // The commands answer with status "ok". This text would show up in the expected JSON if the
    // reply's own status were passed through.
    reply.status = "ignored";
    reply.bytes_received = received.size();
    reply.is_complete = received.size() >= complete_at;
    reply.file_path = "/store/x";
    reply.download_url = "http://dl/x";
    // The "-chunk" ids differ from the "-init" ids of the initialising reply, so an expected
    // answer shows which of the two replies it was built from.
    reply.artifact_id = "a-chunk";
    reply.object_key = "k-chunk";
    return FakeAnswer::of(reply);
  }
};

// Sets up a fake dashboard that accepts all three initialising calls and feeds chunks to a
// Receiver. No client is connected here: tests call h.connect() themselves, and the one on file
// problems relies on not doing so.
class Upload : public ::testing::Test {
 protected:
  Upload() {
    auto dir = test::TempDir::create(fs::path(OLV_TEST_TMP), "upload");
    // Fatal gtest assertions cannot be used in a constructor, so a missing directory is thrown
    // instead.
    if (!dir) throw std::runtime_error(dir.error());
    dir_.emplace(std::move(*dir));
    InitUploadReply init{"u1", "init result", "init status", "a-init", "k-init"};
    for (const char* op : {"InitUpload", "InitWorkspaceFileUpload", "InitWorkspaceFileReplacement"}) {
      h.fake().reply(op, init);
    }
    // The handler holds its own shared_ptr to the receiver. Tests can still change complete_at
    // later, since both point to the same object.
    h.fake().on("UploadChunk", [r = receiver_](const FakeCall& c) { return (*r)(c); });
  }

  fs::path file(const std::string& name, std::size_t size) {
    fs::path p = *dir_ / name;
    std::ofstream out(p, std::ios::binary);
    // The i / 251 term shifts the pattern so that it does not line up with chunk borders: byte 0
    // is 0, while byte 8388608 is 140. A chunk read from the wrong offset thus changes the
    // content. Writing to an existing name truncates it first.
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + i / 251) & 0xFF));
    return p;
  }

  // Fields shared by the upload commands. A replacement also needs "fileId", which the tests add.
  static json::Value args(const fs::path& path, const char* tag = "t1") {
    return {{"filePath", path.string()}, {"filename", "x.bin"}, {"workspaceId", "w1"}, {"token", "tok"}, {"eventTag", tag}};
  }

  // Returns the percentages of all events since the test began, and expects each to carry the
  // given tag. A test that uses several tags has to call it before the next tag is used.
  std::vector<int> progress(const std::string& tag = "t1") {
    std::vector<int> out;
    for (const auto& e : h.host().events()) {
      EXPECT_EQ(e.name, "onUploadProgress_" + tag);
      EXPECT_EQ(e.window, "main");
      out.push_back(e.payload.get<int>());
    }
    return out;
  }

  CommandHarness h{{command_bindings::register_dashboard_commands}};
  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
  std::optional<test::TempDir> dir_;
};

TEST_F(Upload, WorkspaceFileInTwoChunks) {
  h.connect();
  const fs::path path = file("big.bin", kChunk + 1);
  // Reached only by the last byte, so the first reply is incomplete and the second complete.
  receiver_->complete_at = kChunk + 1;
  auto answer = h.call("upload_workspace_file_from_path", args(path));
  ASSERT_TRUE(answer) << text(answer);
  // Ids and result come from the last chunk's reply, not from the initialising one. Workspace
  // commands answer in camelCase, the artifact command in snake_case.
  EXPECT_EQ(json::dump(*answer),
            R"({"artifactId":"a-chunk","bytesReceived":8388609,"isComplete":true,"objectKey":"k-chunk",)"
            R"("result":"chunk 1","status":"ok"})");
  // After chunk 0, 8388608 of 8388609 bytes is 99.99 percent, cut to 99. Chunk 1 gives 100, and a
  // closing 100 follows.
  EXPECT_EQ(progress(), (std::vector<int>{99, 100, 100}));

  auto init = h.fake().calls("InitWorkspaceFileUpload");
  ASSERT_EQ(init.size(), 1u);
  auto sent = init[0].decode<InitWorkspaceFileUploadObj>();
  EXPECT_EQ(sent.file_size, kChunk + 1);
  EXPECT_EQ(sent.filename, "x.bin");
  EXPECT_EQ(sent.workspace_id, "w1");
  EXPECT_EQ(sent.content_type, "application/octet-stream");
  // Arguments that were not passed stay unset in the message, rather than turning into empty
  // strings.
  EXPECT_FALSE(sent.parent_id.has_value());
  EXPECT_FALSE(sent.visibility.has_value());
  EXPECT_FALSE(sent.extension_id.has_value());
  EXPECT_EQ(init[0].authorization(), "tok");

  auto chunks = h.fake().calls("UploadChunk");
  ASSERT_EQ(chunks.size(), 2u);
  auto c0 = chunks[0].decode<UploadChunkObj>();
  auto c1 = chunks[1].decode<UploadChunkObj>();
  EXPECT_EQ(std::tuple(c0.upload_id, c0.chunk_index, c0.offset, c0.chunk_data.size()),
            std::tuple(std::string("u1"), 0u, 0ull, kChunk));
  // The offset counts bytes from the start of the file, so the single byte of chunk 1 sits at
  // 8388608.
  EXPECT_EQ(std::tuple(c1.upload_id, c1.chunk_index, c1.offset, c1.chunk_data.size()),
            std::tuple(std::string("u1"), 1u, 8388608ull, std::size_t{1}));
  for (const auto& c : chunks) EXPECT_EQ(c.authorization(), "tok");

  std::ifstream in(path, std::ios::binary);
  Bytes original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(receiver_->received == original);
}

TEST_F(Upload, OptionalFieldsTravelAsSentAndTheTagNamesTheEvent) {
  h.connect();
  const fs::path path = file("small.bin", 10);
  // An empty tag is still used as given, which makes the event name "onUploadProgress_" with
  // nothing after it.
  auto a = args(path, "");
  a["parentId"] = "";
  a["visibility"] = "private";
  ASSERT_TRUE(h.call("upload_workspace_file_from_path", a));
  auto sent = h.fake().calls("InitWorkspaceFileUpload").at(0).decode<InitWorkspaceFileUploadObj>();
  // An empty string is a value and is sent as one, unlike the null groupId below, which leaves its
  // field unset.
  EXPECT_EQ(sent.parent_id, "");
  EXPECT_EQ(sent.visibility, "private");
  // Checked before the next uploads, whose events carry the tag "t1".
  EXPECT_EQ(progress(""), (std::vector<int>{100, 100}));

  auto g = args(path);
  g["groupId"] = nullptr;
  ASSERT_TRUE(h.call("upload_file_from_path", g));
  auto artifact = h.fake().calls("InitUpload").at(0).decode<InitUploadObj>();
  EXPECT_FALSE(artifact.group_id.has_value());
  EXPECT_EQ(artifact.content_type, "application/octet-stream");
  EXPECT_FALSE(artifact.resource_type.has_value());

  auto r = args(path);
  r["fileId"] = "f9";
  ASSERT_TRUE(h.call("replace_workspace_file_from_path", r));
  auto replaced = h.fake().calls("InitWorkspaceFileReplacement").at(0).decode<InitWorkspaceFileReplacementObj>();
  EXPECT_EQ(std::tuple(replaced.workspace_id, replaced.file_id, replaced.filename, replaced.file_size),
            std::tuple(std::string("w1"), std::string("f9"), std::string("x.bin"), std::uint64_t{10}));
}

TEST_F(Upload, EmptyFileSendsNoChunkAndOneEvent) {
  h.connect();
  const fs::path path = file("empty.bin", 0);
  auto artifact = h.call("upload_file_from_path", args(path));
  ASSERT_TRUE(artifact) << text(artifact);
  // With no chunk reply to draw on, the ids come from the initialising reply and both URL and path
  // are empty. The init reply's own result and status texts give way to "ok".
  EXPECT_EQ(json::dump(*artifact),
            R"({"artifact_id":"a-init","bytes_received":0,"download_url":"","file_path":"","is_complete":true,)"
            R"("object_key":"k-init","result":"ok","status":"ok"})");
  // Only the closing event: there was no chunk to report.
  EXPECT_EQ(progress(), std::vector<int>{100});
  auto r = args(path);
  r["fileId"] = "f";
  auto replaced = h.call("replace_workspace_file_from_path", r);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(json::dump(*replaced),
            R"({"artifactId":"a-init","bytesReceived":0,"isComplete":true,"objectKey":"k-init","result":"ok","status":"ok"})");
  EXPECT_EQ(h.fake().calls("UploadChunk").size(), 0u);
  EXPECT_EQ(h.fake().calls("InitUpload").at(0).decode<InitUploadObj>().file_size, 0u);
}

TEST_F(Upload, FileEmptiedDuringTheInitialisingCallIsNeverComplete) {
  h.connect();
  const fs::path path = file("shrinks.bin", 100);
  for (const char* op : {"InitUpload", "InitWorkspaceFileUpload"}) {
    h.fake().on(op, [path](const FakeCall&) {
      // Truncating inside the handler places the change after the size was taken and before the
      // first read. The upload then finds no data in a file it announced as 100 bytes.
      fs::resize_file(path, 0);
      return FakeAnswer::of(InitUploadReply{"u1", "", "", "a-init", "k-init"});
    });
  }
  auto artifact = h.call("upload_file_from_path", args(path));
  ASSERT_TRUE(artifact) << text(artifact);
  // Bytes received repeats the announced 100, but is_complete is false. An empty file is complete
  // only if it was announced as empty, as in the test above.
  EXPECT_EQ(json::dump(*artifact),
            R"({"artifact_id":"a-init","bytes_received":100,"download_url":"","file_path":"","is_complete":false,)"
            R"("object_key":"k-init","result":"ok","status":"ok"})");
  // The first upload's handler left the file empty, so it is filled again for the second command.
  file("shrinks.bin", 100);
  auto workspace = h.call("upload_workspace_file_from_path", args(path));
  ASSERT_TRUE(workspace);
  EXPECT_EQ(json::dump(*workspace),
            R"({"artifactId":"a-init","bytesReceived":100,"isComplete":false,"objectKey":"k-init","result":"ok","status":"ok"})");
  EXPECT_EQ(h.fake().calls("UploadChunk").size(), 0u);
}

TEST_F(Upload, CompleteReplyBeforeTheEndStopsTheUpload) {
  h.connect();
  const fs::path path = file("three.bin", 2 * kChunk + 5);
  // One byte is enough, so the reply to the first full chunk already says complete while two more
  // chunks remain.
  receiver_->complete_at = 1;
  auto artifact = h.call("upload_file_from_path", args(path));
  ASSERT_TRUE(artifact) << text(artifact);
  // Answered at once from the reply, without a closing 100.
  EXPECT_EQ(json::dump(*artifact),
            R"({"artifact_id":"a-chunk","bytes_received":8388608,"download_url":"http://dl/x","file_path":"/store/x",)"
            R"("is_complete":true,"object_key":"k-chunk","result":"chunk 0","status":"ok"})");
  // 8388608 of 16777221 bytes is just under half, hence 49.
  EXPECT_EQ(progress(), std::vector<int>{49});
  EXPECT_EQ(h.fake().calls("UploadChunk").size(), 1u);
}

// complete_at keeps its default here, so the dashboard never reports completion. Reaching the end
// of the file still counts as success, and is_complete passes on the dashboard's false.
TEST_F(Upload, EndOfFileWithoutACompleteReplyAnswersTheLastReply) {
  h.connect();
  const fs::path path = file("open.bin", 20);
  auto artifact = h.call("upload_file_from_path", args(path));
  ASSERT_TRUE(artifact);
  EXPECT_EQ(json::dump(*artifact),
            R"({"artifact_id":"a-chunk","bytes_received":20,"download_url":"http://dl/x","file_path":"/store/x",)"
            R"("is_complete":false,"object_key":"k-chunk","result":"chunk 0","status":"ok"})");
  EXPECT_EQ(progress(), (std::vector<int>{100, 100}));
}

// The percentage is cut down, not rounded, and capped: 1 of 3 gives 33, 17 MiB of 16 MiB gives
// 100. A size of zero must not be divided by: it gives 0 when nothing was received and 100
// otherwise.
TEST_F(Upload, PercentOfTheDashboardsCount) {
  struct Case {
    std::uint64_t received, size;
    int percent;
  } cases[] = {
      {4u << 20, 16u << 20, 25}, {17u << 20, 16u << 20, 100}, {0, 0, 0},   {5, 0, 100},
      {8388608, 8388609, 99},    {1, 3, 33},                  {0, 10, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upload_percent(c.received, c.size), c.percent) << c.received << "/" << c.size;
  }
}

TEST_F(Upload, ChunkFailureNamesTheChunk) {
  h.connect();
  const fs::path path = file("fails.bin", 2 * kChunk + 1);
  // Shared with the handler so the test can set it back to zero between the two uploads.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Takes the place of the fixture's handler and passes on to the same receiver all calls but the
  // second.
  h.fake().on("UploadChunk", [r = receiver_, calls](const FakeCall& c) {
    // The second call carries chunk index 1, the number named in the artifact command's error.
    if (++*calls == 2) return FakeAnswer::failure({StatusCode::ResourceExhausted, "quota \"full\"", {}, {}});
    return (*r)(c);
  });
  auto artifact = h.call("upload_file_from_path", args(path));
  ASSERT_FALSE(artifact);
  // The quotes are escaped twice, once when the status is written as text and again by the JSON
  // dump. The artifact command puts the chunk number in front, while the workspace command below
  // gives the status text alone.
  EXPECT_EQ(json::dump(artifact.error()),
            R"({"message":"Failed to upload chunk 1: code: 'Some resource has been exhausted', message: \"quota \\\"full\\\"\"",)"
            R"("status":"upload_chunk_error"})");
  *calls = 0;
  auto workspace = h.call("upload_workspace_file_from_path", args(path));
  ASSERT_FALSE(workspace);
  EXPECT_EQ(json::dump(workspace.error()),
            R"({"message":"code: 'Some resource has been exhausted', message: \"quota \\\"full\\\"\"","status":"upload_chunk_error"})");
}

TEST_F(Upload, InitialisingFailuresUseEachCommandsKey) {
  h.connect();
  const fs::path path = file("x.bin", 3);
  struct Case {
    const char* command;
    const char* operation;
    const char* key;
  } cases[] = {
      {"upload_file_from_path", "InitUpload", "init_upload_error"},
      {"upload_workspace_file_from_path", "InitWorkspaceFileUpload", "init_workspace_file_upload_error"},
      {"replace_workspace_file_from_path", "InitWorkspaceFileReplacement", "init_workspace_file_replacement_error"},
  };
  for (const auto& c : cases) {
    // With an empty status message the text ends after the code, without a "message:" part.
    h.fake().fail(c.operation, {StatusCode::NotFound, "", {}, {}});
    auto a = args(path);
    // Only the replacement command needs this, but it is set for all three so the loop can treat
    // them alike.
    a["fileId"] = "f";
    auto answer = h.call(c.command, a);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(json::dump(answer.error()),
              json::dump(json::Ordered{{"message", "code: 'Some requested entity was not found'"}, {"status", c.key}}));
  }
  // A token that cannot be sent fails the initialising call; nothing leaves.
  const std::size_t before = h.fake().call_count();
  auto a = args(path);
  a["token"] = "bad\x01";
  auto refused = h.call("upload_workspace_file_from_path", a);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["status"], "init_workspace_file_upload_error");
  // The total over all operations is compared, so a call of another kind would be noticed too.
  EXPECT_EQ(h.fake().call_count(), before);
  EXPECT_EQ(h.fake().calls("UploadChunk").size(), 0u);
}

TEST_F(Upload, FileProblemsAnswerBeforeTheLock) {
  // No client in the slot: every file failure still comes first.
  const fs::path fifo = *dir_ / "pipe";
  // A plain blocking open of a pipe for reading waits until a writer appears, and there is none
  // here. The command has to refuse it without hanging.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The same fault is worded differently by each command: a missing path is "file_not_found" for
  // artifacts and "metadata_error" for workspace files. The last case has a good file and so gets
  // as far as the missing client, which shows that the file checks run first.
  struct Case {
    const char* command;
    std::string path;
    std::string answer;
  } cases[] = {
      {"upload_file_from_path", "/nonexistent/x",
       R"({"error":"file_not_found","message":"File does not exist: /nonexistent/x"})"},
      {"upload_workspace_file_from_path", "/nonexistent/x",
       R"j({"error":"metadata_error","message":"No such file or directory (os error 2)"})j"},
      {"upload_file_from_path", fifo.string(),
       R"({"error":"open_error","message":"Failed to open file: not a regular file"})"},
      {"replace_workspace_file_from_path", dir_->path().string(), R"({"error":"open_error","message":"not a regular file"})"},
      {"upload_file_from_path", file("fine.bin", 1).string(),
       R"({"error":"client_not_defined","message":"Dashboard Client needs to be initialized!"})"},
  };
  for (const auto& c : cases) {
    auto a = args(c.path);
    a["fileId"] = "f";
    auto answer = h.call(c.command, a);
    ASSERT_FALSE(answer) << c.command << " " << c.path;
    EXPECT_EQ(json::dump(answer.error()), c.answer) << c.command << " " << c.path;
  }
  // None of the cases may reach the dashboard or emit progress.
  EXPECT_EQ(h.fake().call_count(), 0u);
  EXPECT_TRUE(h.host().events().empty());
}

TEST_F(Upload, RefusedEventEndsTheUploadAfterItsChunk) {
  h.connect();
  const fs::path path = file("refused.bin", kChunk + 1);
  // Makes the host reject events, so the first progress report fails.
  h.host().refuse(true);
  auto answer = h.call("upload_workspace_file_from_path", args(path));
  ASSERT_FALSE(answer);
  EXPECT_EQ(json::dump(answer.error()), R"({"error":"window not found: main"})");
  // The file needs two chunks. The first was sent before its event was refused, and the second
  // must not follow.
  EXPECT_EQ(h.fake().calls("UploadChunk").size(), 1u);
  // The slot was released on the way out.
  EXPECT_TRUE(h.slot()->try_write().has_value());
}

// Holds the first upload inside its initialising call until the second is queued on the slot, then
// checks that the second's initialising call came only after the first had sent its last event.
TEST_F(Upload, SecondUploadWaitsForTheFirstToEnd) {
  h.connect();
  const fs::path a_path = file("a.bin", 10);
  const fs::path b_path = file("b.bin", 10);
  std::promise<void> release;
  // A shared future can be copied into the handler, which has to be copyable itself.
  auto released = release.get_future().share();
  std::promise<void> first_in;
  // What the first upload had done when the second's init arrived.
  auto first_events_then = std::make_shared<std::atomic<int>>(-1);
  auto inits = std::make_shared<std::atomic<int>>(0);
  h.fake().on("InitWorkspaceFileUpload", [&, released](const FakeCall&) {
    // Only the first call signals and waits. Setting the promise a second time would throw.
    if (++*inits == 1) {
      first_in.set_value();
      released.wait();
    } else {
      // Runs while the second upload is starting, and counts only events tagged "a", so its own
      // cannot be mixed in.
      int n = 0;
      for (const auto& e : h.host().events()) n += e.name == "onUploadProgress_a";
      *first_events_then = n;
    }
    return FakeAnswer::of(InitUploadReply{"u", "", "", "a", "k"});
  });
  auto first = h.start("upload_workspace_file_from_path", args(a_path, "a"));
  // Without this wait the second upload could take the slot first and the roles would be swapped.
  first_in.get_future().wait();
  auto second = h.start("upload_workspace_file_from_path", args(b_path, "b"));
  // The second has opened its file and queues on the slot.
  while (h.slot()->waiting() == 0) std::this_thread::yield();
  release.set_value();
  // Both results are collected before the test returns, because the handler refers to local
  // variables of this function.
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  // Its chunk event and its closing 100 were out before the second began.
  EXPECT_EQ(first_events_then->load(), 2);
}

}  // namespace
}  // namespace olv::dashboard_commands
