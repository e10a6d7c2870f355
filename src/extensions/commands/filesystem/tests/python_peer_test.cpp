// The workspace commands against an independent dashboard: a python3-grpcio
// peer serving a scripted workspace, seen through what it received.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "olv_dashboard/olv_dashboard_client/testing/peers.h"
#include "platform/json/write.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/extensions/commands/tests/host_fixture.h"
#include "src/extensions/commands/filesystem/filesystem.h"
#include "src/extensions/commands/filesystem/file_dialog.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions::filesystem {
namespace {

namespace fs = std::filesystem;
using olv_dashboard::testing::Peer;

// The workspace that the peer serves. The longer name "a.txt.bak" stands before "a.txt", so that a
// lookup by prefix alone would pick the wrong file. "downloads" maps a file id to its contents,
// "fail" gives an operation a status code and a message (7 is gRPC's PERMISSION_DENIED), and an
// upload whose name is under "incomplete" is not reported as complete.
const char* kScript = R"({
  "files": [
    {"id": "bak", "path": "/extensions/x/a.txt.bak", "name": "a.txt.bak", "kind": "file", "workspaceId": "w"},
    {"id": "a", "path": "/extensions/x/a.txt", "name": "a.txt", "kind": "file", "workspaceId": "w",
     "extensionId": "x", "fileSize": 2, "canRead": true},
    {"id": "ff", "path": "/extensions/x/bad.txt", "name": "bad.txt", "kind": "file"},
    {"id": "theirs", "path": "/extensions/y/secret.txt", "name": "secret.txt", "kind": "file"},
    {"id": "docs", "path": "/extensions/x/docs", "name": "docs", "kind": "folder"},
    {"id": "n", "path": "/extensions/x/docs/n.md", "name": "n.md", "kind": "file", "parentId": "docs"}
  ],
  "downloads": {"a": "aGk=", "bak": "b2xk", "ff": "b2v/", "theirs": "c2VjcmV0"},
  "fail": {"SendExtensionEmail": [7, "no"]},
  "incomplete": ["big.bin"]
})";

// Gives each test its own peer process with the script above, a connected client in slot_ and an
// empty record of picked files. Tests call a command body through call() and then compare
// received() with what they expect on the wire.
class PythonPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to exist before the peer is started in it.
    fs::create_directories(OLV_TEST_TMP);
    auto peer = Peer::workspace(OLV_TEST_TMP, kScript);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can take the peer and
    // the connected slot as given.
    ASSERT_TRUE(peer) << peer.error();
    peer_.emplace(std::move(*peer));
    auto holder = dashboard_client::DashboardClientHolder::connect(
        *url::parse("http://127.0.0.1:" + std::to_string(peer_->port())));
    ASSERT_TRUE(holder) << holder.error();
    *slot_->write() = std::move(*holder);
  }
  // Drops the client while the peer is still running; peer_ itself is destroyed later, with the
  // fixture.
  void TearDown() override { slot_->write()->reset(); }

  // The token has a space before it and a tab after it, so each call also tests that both are
  // trimmed.
  HostCall call(json::Value args) { return HostCall{"x", std::move(args), " tok\t", slot_, nullptr, picked_}; }
  static std::string text(const HostAnswer& a) { return a ? json::dump(*a) : a.error(); }
  // Calls after the connection's probe, as (method, request JSON).
  std::vector<std::pair<std::string, nlohmann::json>> received() const {
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (const auto& c : peer_->calls()) {
      if (c.method == "GetInfo") continue;
      // Every test that reads the calls checks their token here as well. Comparing the whole list
      // also catches an authorization header that was sent twice.
      EXPECT_EQ(c.authorization, std::vector<std::string>{"tok"}) << c.method;
      out.emplace_back(c.method, nlohmann::json::parse(c.request_json));
    }
    return out;
  }

  std::optional<Peer> peer_;
  state::DashboardClientSlot slot_ = state::make_optional_slot<dashboard_client::DashboardClientHolder>();
  std::shared_ptr<host::PickedFiles> picked_ = std::make_shared<host::PickedFiles>();
};

TEST_F(PythonPeer, ListAndRead) {
  auto root = extension_filesystem_list_dir(call({{"workspaceId", "w"}}));
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ((*root)["files"].size(), 1u);
  EXPECT_EQ((*root)["files"][0]["path"], "/extension");
  // The root listing is made up by the command, so the peer has seen nothing yet.
  EXPECT_TRUE(received().empty());

  auto docs = extension_filesystem_list_dir(call({{"workspaceId", "w"}, {"path", "/extension/docs"}}));
  ASSERT_TRUE(docs) << docs.error();
  // The folder that was asked for is part of its own listing, next to the one file in it.
  ASSERT_EQ((*docs)["files"].size(), 2u);
  EXPECT_EQ((*docs)["files"][0]["path"], "/extension/docs");
  EXPECT_EQ((*docs)["files"][1]["path"], "/extension/docs/n.md");
  EXPECT_EQ((*docs)["files"][1]["parentId"], "docs");
  auto calls = received();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "ListWorkspaceFiles");
  // The whole request is compared, so a field that should stay unset, such as a parent id, would
  // fail the check if it were sent.
  EXPECT_EQ(calls[0].second, nlohmann::json::parse(R"({"workspace_id":"w","path_prefix":"/extensions/x/docs",)"
                                                    R"("recursive":true,"extension_id":"x","include_extension_scoped":true})"));

  auto hi = extension_filesystem_get_file(call({{"workspaceId", "w"}, {"path", "/extension/a.txt"}}));
  ASSERT_TRUE(hi) << hi.error();
  EXPECT_EQ((*hi)["text"], "hi");
  // The id "a" shows that the exact path was taken and not the "a.txt.bak" entry before it.
  EXPECT_EQ((*hi)["fileId"], "a");
  EXPECT_EQ(text(extension_filesystem_get_file(call({{"workspaceId", "w"}, {"path", "/extension/bad.txt"}}))),
            "filesystem_get_file decoded file is not valid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 2");

  // Counting first separates the next command's calls from the earlier ones. Exactly one more
  // means that the lookup ran and no link was asked for.
  const auto before = received().size();
  EXPECT_EQ(text(extension_filesystem_get_download_link_file(call({{"workspaceId", "w"}, {"fileId", "theirs"}}))),
            "workspace file id not found in the extension's folder: theirs");
  calls = received();
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back().first, "ListWorkspaceFiles");
  EXPECT_EQ(calls.back().second["path_prefix"], "/extensions/x");
}

TEST_F(PythonPeer, UploadsAndMail) {
  std::vector<json::Ordered> events;
  const WindowEmitter emit = [&](std::string_view, json::Ordered payload) -> std::expected<void, std::string> {
    events.push_back(std::move(payload));
    return {};
  };
  // The folder docs is in the script and 2024 is not, so the upload has to find the first and
  // create the second before it can store the file.
  auto hello = extension_filesystem_upload_file(
      call({{"workspaceId", "w"}, {"text", "hello"}, {"path", "/extension/docs/2024/a.txt"}}), emit);
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_EQ((*hello)["isComplete"], true);
  std::vector<std::string> statuses;
  for (const auto& e : events) statuses.push_back(e["status"].get<std::string>());
  // The five bytes fit in one chunk, and no other event comes between these two.
  EXPECT_EQ(statuses, (std::vector<std::string>{"started", "complete"}));
  auto calls = received();
  // Two folder lookups, one folder creation, the start of the upload and one chunk.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].second["path_prefix"], "/extensions/x/docs");
  EXPECT_EQ(calls[1].second["path_prefix"], "/extensions/x/docs/2024");
  EXPECT_EQ(calls[2].first, "CreateWorkspaceFolder");
  EXPECT_EQ(calls[2].second, nlohmann::json::parse(R"({"workspace_id":"w","parent_id":"docs","name":"2024",)"
                                                    R"("visibility":"extension_private","extension_id":"x"})"));
  EXPECT_EQ(calls[3].first, "InitWorkspaceFileUpload");
  // The file size is a string because protobuf's JSON form writes 64-bit integers that way. The
  // parent is the id the peer gave to the new folder, and the content type is the general one
  // because the call names none, even for a .txt name.
  EXPECT_EQ(calls[3].second, nlohmann::json::parse(R"({"filename":"a.txt","file_size":"5","workspace_id":"w",)"
                                                    R"("parent_id":"folder-6","content_type":"application/octet-stream",)"
                                                    R"("visibility":"extension_private","extension_id":"x",)"
                                                    R"("metadata":{"extensionId":"x"}})"));
  EXPECT_EQ(calls[4].first, "UploadChunk");
  // The peer records the chunk's length instead of its bytes: "hello" is 5.
  EXPECT_EQ(calls[4].second["chunk_data"], 5);
  EXPECT_FALSE(calls[4].second.contains("chunk_index"));  // 0, the default
  EXPECT_FALSE(calls[4].second.contains("offset"));

  // Base64 without its padding is refused, not repaired: three characters are not a multiple of
  // four.
  EXPECT_TRUE(text(extension_filesystem_upload_file(call({{"workspaceId", "w"}, {"bytesBase64", "YWI"}, {"filename", "a"}}),
                                                    emit))
                  .starts_with("filesystem_upload_file invalid bytesBase64: "));

  auto dir = test::TempDir::create(OLV_TEST_TMP, "peer-upload");
  ASSERT_TRUE(dir);
  const fs::path big = *dir / "big.bin";
  // 20 << 20 is 20971520 bytes. The stream is a temporary that closes at the end of this
  // statement, so the file is complete on disk before the upload reads it.
  std::ofstream(big, std::ios::binary) << std::string(20 << 20, 'b');
  // An upload by filePath takes files picked for this extension, so the path has to be remembered
  // first.
  picked_->remember("x", {big.string()});
  const auto before = received().size();
  auto sent = extension_filesystem_upload_file(call({{"workspaceId", "w"}, {"filePath", big.string()}}), emit);
  ASSERT_TRUE(sent) << sent.error();
  // The peer does not report big.bin as complete. The command still succeeds and passes that on,
  // so a caller has to look at isComplete and not just at the absence of an error.
  EXPECT_EQ((*sent)["isComplete"], false);
  std::vector<int> sizes;
  calls = received();
  // Starting at the earlier count leaves out the chunk of the "hello" upload.
  for (std::size_t i = before; i < calls.size(); ++i) {
    if (calls[i].first == "UploadChunk") sizes.push_back(calls[i].second["chunk_data"].get<int>());
  }
  // Chunks are at most 8388608 bytes. Two full ones make 16777216, and 20971520 less that leaves
  // 4194304 for the last.
  EXPECT_EQ(sizes, (std::vector<int>{8388608, 8388608, 4194304}));

  EXPECT_EQ(text(extension_send_email(call({{"to", "a@example.org"}, {"subject", "s"}, {"html", "<p>x</p>"}}))),
            "send_email dashboard request failed: code=PermissionDenied; message=no");
}

// The same commands as an extension reaches them: through the router, by
// their short names, behind their permissions.
TEST_F(PythonPeer, ThroughTheRouter) {
  host::testing::HostFixture f;
  // The router builds its calls from this state, so the fixture's context gets the slot that is
  // connected to the peer.
  f.ctx.state.dashboard_client = slot_;
  // Extension x may read, write and send mail, and r may only read; the refusals below depend on
  // this difference.
  f.add(host::testing::extension("x", {"filesystem_read", "filesystem_write", "send_email"}));
  f.add(host::testing::extension("r", {"filesystem_read"}));
  const auto& table = host::host_command_table();
  const std::optional<std::string> token = " tok ";

  auto listed = json::parse(f.call(table, "x", "listDir", {{"workspaceId", "w"}, {"path", "/extension/docs"}}, token));
  // The call after << runs only if the assertion fails, and then shows the answer that did not
  // parse.
  ASSERT_TRUE(listed) << f.call(table, "x", "listDir", {{"workspaceId", "w"}, {"path", "/extension/docs"}}, token);
  EXPECT_EQ((*listed)["files"].size(), 2u);
  // The filename is "a" and not "a.txt": the answer takes it from the peer's download link, not
  // from the listing.
  EXPECT_EQ(f.call(table, "x", "getFile", {{"workspaceId", "w"}, {"path", "/extension/a.txt"}}, token),
            R"({"contentType":"text/plain","expiresAtUnix":1,"fileId":"a","fileSize":2,"filename":"a","status":"ok",)"
            R"("text":"hi"})");
  // The refusal uses the command name as the caller gave it, here the short one.
  EXPECT_EQ(f.call(table, "r", "uploadFile", {{"workspaceId", "w"}, {"text", "t"}, {"filename", "a"}}, token),
            "error: command 'uploadFile' is not allowed for extension 'r'");
  auto uploaded = json::parse(
      f.call(table, "x", "uploadFile", {{"workspaceId", "w"}, {"text", "hello"}, {"filename", "n.txt"}}, token));
  ASSERT_TRUE(uploaded);
  EXPECT_EQ((*uploaded)["isComplete"], true);
  // This mail passes the permission check and fails at the peer, so the error is the command's own
  // text behind the router's "error: " prefix.
  EXPECT_EQ(f.call(table, "x", "send_email", {{"to", "a@example.org"}, {"subject", "s"}, {"html", "h"}}, token),
            "error: send_email dashboard request failed: code=PermissionDenied; message=no");
  // filesystem_write does not cover deletion, so x is refused although it may upload.
  EXPECT_EQ(f.call(table, "x", "filesystem_delete_file", {{"workspaceId", "w"}, {"path", "/extension/a.txt"}}, token),
            "error: command 'filesystem_delete_file' is not allowed for extension 'x'");
}

// The interface's view: olv-ipc with an installed extension, connected to the
// peer by init_client, one answer line per request line.
TEST_F(PythonPeer, ThroughOlvIpc) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "ipc-workspace");
  ASSERT_TRUE(dir);
  const fs::path data = *dir / "data";
  const fs::path ext = data / "extensions" / "x";
  fs::create_directories(ext);
  // The extension must be in the data folder before olv-ipc starts. Read permission is enough for
  // the three commands used below.
  std::ofstream(ext / "extension.json") << R"({"id":"x","name":"X","version":"1.0","entry":"index.html",)"
                                           R"("permissions":["filesystem_read"]})";
  std::ofstream(ext / "index.html") << "<!doctype html>";
  // The JSON is left open after "command": each line below adds the command's name and arguments
  // and closes both braces.
  const std::string invoke = R"(extension_invoke {"extensionId":"x","dashboardToken":" tok ","command":)";
  const fs::path input = *dir / "input";
  // init_client has to be the first line, since reading a file needs the connected dashboard.
  std::ofstream(input) << "init_client {\"dashboardUrl\":\"http://127.0.0.1:" << peer_->port() << "\"}\n"
                       << invoke << R"("listDir","args":{"workspaceId":"w"}})" << "\n"
                       << invoke << R"("getFile","args":{"workspaceId":"w","path":"/extension/a.txt"}})" << "\n"
                       << invoke << R"("getFile","args":{"workspaceId":"w","path":"/extension/bad.txt"}})" << "\n"
                       << invoke << R"("getDownloadLinkFile","args":{"workspaceId":"w","fileId":"theirs"}})" << "\n";
  // The shell is there for the input redirection. The paths are passed as $0, $1 and $2 instead of
  // being pasted into the script, so a space in one of them does no harm, and exec puts olv-ipc in
  // the shell's place.
  auto run = test::run_command({.argv = {"/bin/sh", "-c", "exec \"$0\" --data-dir \"$1\" run < \"$2\"",
                                         OLV_BINARY_DIR "/bin/olv-ipc", data.string(), input.string()}});
  ASSERT_TRUE(run) << run.error();
  std::string answers;
  std::istringstream lines(run->output);
  for (std::string line; std::getline(lines, line);) {
    // Other output is skipped, and the answers keep the order of the requests.
    if (line.starts_with("ok ") || line.starts_with("err ")) answers += line + "\n";
  }
  EXPECT_EQ(answers,
            "ok {\"success\":\"all\"}\n"
            "ok {\"files\":[{\"artifactId\":null,\"canRead\":true,\"canWrite\":true,\"contentType\":null,"
            "\"extensionId\":\"x\",\"fileSize\":0,\"id\":\"\",\"kind\":\"folder\",\"name\":\"extension\","
            "\"ownerUserId\":\"\",\"parentId\":null,\"path\":\"/extension\",\"timestampCreated\":0,"
            "\"timestampUpdated\":0,\"workspaceId\":\"w\"}],\"status\":\"ok\"}\n"
            "ok {\"contentType\":\"text/plain\",\"expiresAtUnix\":1,\"fileId\":\"a\",\"fileSize\":2,"
            "\"filename\":\"a\",\"status\":\"ok\",\"text\":\"hi\"}\n"
            "err \"filesystem_get_file decoded file is not valid UTF-8 text: invalid utf-8 sequence of 1 bytes from "
            "index 2\"\n"
            "err \"workspace file id not found in the extension's folder: theirs\"\n")
      << run->output;
  // Links for a.txt and bad.txt; none for the other extension's file.
  int links = 0;
  // The comparison adds 1 for a link request and 0 for any other call.
  for (const auto& c : peer_->calls()) links += c.method == "CreateWorkspaceFileDownloadLink";
  EXPECT_EQ(links, 2);
}

}  // namespace
}  // namespace olv::extensions::filesystem
