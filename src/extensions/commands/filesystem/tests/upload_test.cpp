// filesystem_upload_file against the fake dashboard: folders, the
// initialising call, chunking, progress events and the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "olv_dashboard/proto/messages.h"
#include "src/extensions/commands/filesystem/file_dialog.h"
#include "src/extensions/commands/filesystem/tests/harness.h"
#include "src/extensions/commands/filesystem/upload.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions::filesystem {
namespace {

using namespace olv_dashboard;
using namespace testing;

// Records the progress events of one test. The emitter keeps a pointer to this object, so the
// object must outlive every upload that was handed the emitter.
struct Events {
  std::mutex mutex;
  std::vector<json::Ordered> seen;
  bool refuse = false;

  WindowEmitter emitter() {
    return [this](std::string_view event, json::Ordered payload) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      // The refusal comes before the push, so a refused event never appears in seen.
      if (refuse) return std::unexpected(std::string("window closed"));
      EXPECT_EQ(event, "extension-filesystem-upload-progress");
      seen.push_back(std::move(payload));
      return {};
    };
  }
  // Reads seen without taking the mutex, so call it only after the upload has returned.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : seen) out.push_back(e["status"].get<std::string>());
    return out;
  }
};

class Upload : public ::testing::Test {
 protected:
  CommandHarness h{{no_commands}};
  Events events;
  // Shared with the host of each call, so a pick remembered in the middle of a test counts for the
  // uploads that follow it.
  std::shared_ptr<host::PickedFiles> picked = std::make_shared<host::PickedFiles>();

  // Runs one upload as the given extension. The id decides both the folder the file lands in and
  // which picked files may be read, so tests about picks pass their own.
  HostAnswer upload(json::Value args, std::string extension_id = "x") {
    return extension_filesystem_upload_file(host_call(h, std::move(args), " tok ", std::move(extension_id), picked),
                                            events.emitter());
  }
};

// Follows one upload from end to end. The blank filePath counts as absent, otherwise text would be
// a second source and the call would be refused. The target path also supplies the name: "a.txt"
// wins over the filename argument "other.txt".
TEST_F(Upload, TextIntoNestedFoldersLooksUpEachLevelAndCreatesTheMissingOne) {
  h.connect();
  // Answers each lookup with one entry whose path equals the requested prefix, so only its kind
  // decides whether the level exists. A file of the same name must not pass for a folder, and its
  // id must not become a parent.
  h.fake().on("ListWorkspaceFiles", [](const FakeCall& c) {
    ListWorkspaceFilesReply r;
    const auto prefix = c.decode<ListWorkspaceFilesObj>().path_prefix.value_or("");
    WorkspaceFileObject f;
    f.path = prefix;
    // "docs" exists as a folder; at ".../2024" there is only a file.
    f.kind = prefix.ends_with("/docs") ? "folder" : "file";
    f.id = prefix.ends_with("/docs") ? "d1" : "not-a-folder";
    r.files.push_back(f);
    return FakeAnswer::of(r);
  });
  h.fake().reply("CreateWorkspaceFolder", ObjectAddedReply{"r", "s", "d2"});
  h.fake().reply("InitWorkspaceFileUpload", InitUploadReply{"up1", "ir", "is", "art", "key"});
  // The 5 bytes received equal the length of "hello", and the completion flag is set, so a single
  // chunk ends the upload.
  UploadChunkReply done{"cr", "cs", 5, true, "/p", "http://dl", "art", "key"};
  h.fake().reply("UploadChunk", done);

  auto answer = upload({{"workspaceId", " w "},
                        {"text", "hello"},
                        {"filePath", "  "},
                        {"targetPath", "/extension/docs/2024/a.txt"},
                        {"filename", "other.txt"},
                        {"metadata", {{"extensionId", "other"}, {"k", "v"}}},
                        {"progressId", "p1"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::dump(*answer),
            R"({"artifactId":"art","bytesReceived":5,"downloadUrl":"http://dl","filename":"a.txt",)"
            R"("isComplete":true,"message":"cs","objectKey":"key","result":"cr","status":"ok"})");

  auto calls = dashboard_calls(h);
  std::vector<std::string> order;
  for (const auto& c : calls) order.push_back(c.operation);
  // The sequence matters because each step needs an id from an earlier one: the lookup gives "d1"
  // as parent for the new folder, its creation gives "d2" for the file, and the initialising call
  // gives "up1" for the chunk.
  EXPECT_EQ(order, (std::vector<std::string>{"ListWorkspaceFiles", "ListWorkspaceFiles", "CreateWorkspaceFolder",
                                             "InitWorkspaceFileUpload", "UploadChunk"}));
  for (const auto& c : calls) EXPECT_EQ(c.authorization(), "tok") << c.operation;
  // The alias /extension is replaced by /extensions/x before the lookup, and the search starts at
  // the first folder below that root, not at the root itself.
  EXPECT_EQ(calls[0].decode<ListWorkspaceFilesObj>().path_prefix, "/extensions/x/docs");
  EXPECT_EQ(calls[1].decode<ListWorkspaceFilesObj>().path_prefix, "/extensions/x/docs/2024");
  auto folder = calls[2].decode<CreateWorkspaceFolderObj>();
  EXPECT_EQ(folder.parent_id, "d1");
  EXPECT_EQ(folder.name, "2024");
  EXPECT_EQ(folder.visibility, "extension_private");
  EXPECT_EQ(folder.extension_id, "x");
  auto init = calls[3].decode<InitWorkspaceFileUploadObj>();
  EXPECT_EQ(init.filename, "a.txt");
  EXPECT_EQ(init.file_size, 5u);
  EXPECT_EQ(init.workspace_id, "w");
  EXPECT_EQ(init.parent_id, "d2");
  EXPECT_EQ(init.content_type, "application/octet-stream");
  EXPECT_EQ(init.visibility, "extension_private");
  EXPECT_EQ(init.extension_id, "x");
  // The caller's own extensionId in the metadata is overwritten with the id of the calling
  // extension, while other keys pass through. An extension therefore can't label a file as
  // another's.
  EXPECT_EQ(init.metadata, (std::unordered_map<std::string, std::string>{{"extensionId", "x"}, {"k", "v"}}));
  auto chunk = calls[4].decode<UploadChunkObj>();
  EXPECT_EQ(chunk.upload_id, "up1");
  EXPECT_EQ(std::string(chunk.chunk_data.begin(), chunk.chunk_data.end()), "hello");
  EXPECT_EQ(chunk.chunk_index, 0u);
  EXPECT_EQ(chunk.offset, 0u);

  // One chunk gives two events, "started" at 0 of 5 bytes and "complete" at 5 of 5. The final
  // chunk reports "complete" in place of "uploading", not in addition to it.
  ASSERT_EQ(events.seen.size(), 2u);
  EXPECT_EQ(json::dump(events.seen[0]),
            R"({"bytesReceived":0,"extensionId":"x","filename":"a.txt","isComplete":false,"progress":0.0,)"
            R"("progressId":"p1","status":"started","totalBytes":5})");
  EXPECT_EQ(json::dump(events.seen[1]),
            R"({"bytesReceived":5,"extensionId":"x","filename":"a.txt","isComplete":true,"progress":100.0,)"
            R"("progressId":"p1","status":"complete","totalBytes":5})");
}

// The harness is never connected here, so getting these errors rather than the one about the
// missing client shows that the checks come first. Empty text and empty bytesBase64 both count as
// given sources, which makes two. The names path and targetPath fill the same field, hence the
// duplicate.
TEST_F(Upload, SourcesAreCheckedBeforeAnythingIsSent) {
  const std::string one = "filesystem_upload_file requires exactly one of filePath, text, or bytesBase64";
  struct Case {
    json::Value args;
    std::string error;
  } cases[] = {
      {{{"workspaceId", "w"}, {"filename", "a"}, {"bytesBase64", "YWI"}},
       "filesystem_upload_file invalid bytesBase64: "},
      {{{"workspaceId", "w"}, {"filename", "a"}, {"bytesBase64", "YW Jj"}},
       "filesystem_upload_file invalid bytesBase64: "},
      {{{"workspaceId", "w"}, {"filename", "a"}, {"text", ""}, {"bytesBase64", ""}}, one},
      {{{"workspaceId", "w"}, {"filename", "a"}}, one},
      {{{"workspaceId", "w"}, {"text", "t"}}, "filename is required"},
      {{{"workspaceId", "w"}, {"text", "t"}, {"path", "/extension/a"}, {"targetPath", "/extension/b"}},
       "filesystem_upload_file invalid payload: duplicate field `path`"},
      {{{"workspaceId", "w"}, {"text", "t"}, {"filename", "a\\b"}},
       "workspace file paths cannot contain '.', '..', or '\\' segments"},
      {json::Value::array({"w", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr}),
       "filesystem_upload_file invalid payload: invalid length 12, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto answer = upload(c.args);
    ASSERT_FALSE(answer) << json::dump(c.args);
    // Compared by prefix because the base64 errors go on with a detail from the decoder that the
    // table leaves out.
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  }
  EXPECT_TRUE(events.seen.empty());
  EXPECT_EQ(h.fake().call_count(), 0u);
}

TEST_F(Upload, OnlyFilesThePickedForThisExtensionAreRead) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "picked");
  ASSERT_TRUE(dir);
  const auto secret = *dir / "secret.txt";
  // The temporary stream is destroyed at the end of this statement, which writes and closes the
  // file before any upload opens it.
  std::ofstream(secret) << "key";
  h.connect();
  h.fake().reply("InitWorkspaceFileUpload", InitUploadReply{"up", "", "", "", ""});
  h.fake().reply("UploadChunk", UploadChunkReply{"r", "s", 3, true, "", "", "", ""});

  const std::string refused = "filesystem_upload_file filePath was not picked by the user for this extension";
  EXPECT_EQ(text(upload({{"workspaceId", "w"}, {"filePath", secret.string()}}, "picker")), refused);
  // Picks are kept per extension: remembering the path for "other" must not open it to "picker",
  // so the second attempt is refused like the first.
  picked->remember("other", {secret.string()});
  EXPECT_EQ(text(upload({{"workspaceId", "w"}, {"filePath", secret.string()}}, "picker")), refused);
  EXPECT_EQ(h.fake().call_count(), 1u);  // the probe only

  // Picked for this extension: the same file reached through ".." passes,
  // and its own name names it.
  picked->remember("picker", {secret.string()});
  auto answer = upload({{"workspaceId", "w"}, {"filePath", (*dir / ".." / dir->path().filename() / "secret.txt").string()}},
                       "picker");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["filename"], "secret.txt");
}

// The file is 20 blocks of 1 MiB, or 20971520 bytes. With chunks of 8388608 bytes that makes two
// full ones and a rest of 4194304.
TEST_F(Upload, ABigFileGoesInFullChunksAndOffsetsFollowTheDashboard) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "big");
  ASSERT_TRUE(dir);
  const auto big = *dir / "big.bin";
  {
    // The inner scope closes the stream, so the whole file is on disk before its size is read.
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, 'z');
    for (int i = 0; i < 20; ++i) out << block;
  }
  picked->remember("x", {big.string()});
  h.connect();
  h.fake().reply("InitWorkspaceFileUpload", InitUploadReply{"up", "", "", "", ""});
  // Never complete; the first reply claims only 100 bytes.
  h.fake().on("UploadChunk", [](const FakeCall& c) {
    auto chunk = c.decode<UploadChunkObj>();
    // Later replies add the chunk's size to the offset it came with, so the shortfall claimed in
    // the first reply carries through to the end.
    std::uint64_t received = chunk.chunk_index == 0 ? 100 : chunk.offset + chunk.chunk_data.size();
    return FakeAnswer::of(UploadChunkReply{"r", "s", received, false, "", "", "", ""});
  });
  auto answer = upload({{"workspaceId", "w"}, {"filePath", big.string()}, {"path", "/extension/big.bin"}});
  ASSERT_TRUE(answer) << answer.error();
  // The result repeats the dashboard's flag. Having sent the last byte of the file doesn't make
  // the upload complete.
  EXPECT_EQ((*answer)["isComplete"], false);

  auto chunks = h.fake().calls("UploadChunk");
  ASSERT_EQ(chunks.size(), 3u);
  const std::uint64_t sizes[] = {8388608, 8388608, 4194304};
  // Each offset is the received count from the reply before it, not the sum of the bytes sent. The
  // second chunk therefore starts at 100 and the third at 100 + 8388608 = 8388708, while the chunk
  // sizes still follow the file.
  const std::uint64_t offsets[] = {0, 100, 100 + 8388608};
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto chunk = chunks[i].decode<UploadChunkObj>();
    EXPECT_EQ(chunk.chunk_data.size(), sizes[i]);
    EXPECT_EQ(chunk.chunk_index, i);
    EXPECT_EQ(chunk.offset, offsets[i]);
  }
  // No reply reports completion, so the last chunk too is announced as "uploading" and "complete"
  // never appears.
  EXPECT_EQ(events.statuses(), (std::vector<std::string>{"started", "uploading", "uploading", "uploading"}));
  EXPECT_EQ(h.fake().calls("InitWorkspaceFileUpload")[0].decode<InitWorkspaceFileUploadObj>().file_size, 20u << 20);
}

// With no bytes to send, the initialising call is the whole upload. The result takes its message,
// ids and key from that reply, and there is no downloadUrl because no chunk reply supplied one.
TEST_F(Upload, AnEmptySourceOpensTheUploadAndSendsNoChunk) {
  h.connect();
  h.fake().reply("InitWorkspaceFileUpload", InitUploadReply{"up", "ir", "is", "art", "key"});
  auto answer = upload({{"workspaceId", "w"}, {"text", ""}, {"filename", "a.txt"}, {"progressId", "  "},
                        {"contentType", " "}, {"visibility", ""}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::dump(*answer),
            R"({"artifactId":"art","bytesReceived":0,"filename":"a.txt","isComplete":true,"message":"is",)"
            R"("objectKey":"key","result":"ir","status":"ok"})");
  EXPECT_TRUE(h.fake().calls("UploadChunk").empty());
  // A bare filename has no folder part, so nothing is looked up and the file gets no parent.
  EXPECT_TRUE(h.fake().calls("ListWorkspaceFiles").empty());
  ASSERT_EQ(events.seen.size(), 2u);
  for (const auto& e : events.seen) {
    // A total of zero bytes counts as fully done, so even the "started" event shows 100 percent
    // and isComplete true.
    EXPECT_EQ(e["progress"], 100.0);
    EXPECT_EQ(e["isComplete"], true);
    // A blank progressId is sent as null rather than as a string of spaces. Blank contentType and
    // empty visibility likewise fall back to their defaults below.
    EXPECT_TRUE(e["progressId"].is_null());
  }
  EXPECT_EQ(events.statuses(), (std::vector<std::string>{"started", "complete"}));
  auto init = h.fake().calls("InitWorkspaceFileUpload")[0].decode<InitWorkspaceFileUploadObj>();
  EXPECT_EQ(init.content_type, "application/octet-stream");
  EXPECT_EQ(init.visibility, "extension_private");
  EXPECT_FALSE(init.parent_id);
}

TEST_F(Upload, NoDashboardAndAClosedWindow) {
  const std::string no_client = "dashboard client is not initialized; workspace filesystem unavailable";
  // With folders the lookup fails first, before any event; without, after "started".
  EXPECT_EQ(text(upload({{"workspaceId", "w"}, {"text", "t"}, {"path", "/extension/d/a"}})), no_client);
  EXPECT_TRUE(events.seen.empty());
  EXPECT_EQ(text(upload({{"workspaceId", "w"}, {"text", "t"}, {"path", "/extension/a"}})), no_client);
  // The events add up over the whole test. The first upload left none, so the single "started"
  // belongs to the second, which failed only at the initialising call.
  EXPECT_EQ(events.statuses(), (std::vector<std::string>{"started"}));

  h.connect();
  // The dashboard is connected by now, so the error can only come from the window. An event that
  // can't be delivered ends the upload instead of being skipped.
  events.refuse = true;
  EXPECT_EQ(text(upload({{"workspaceId", "w"}, {"text", "t"}, {"filename", "a"}})),
            "filesystem_upload_file emit progress failed: window closed");
}

}  // namespace
}  // namespace olv::extensions::filesystem
