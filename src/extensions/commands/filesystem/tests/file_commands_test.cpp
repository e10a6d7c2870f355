// The four workspace file commands against the fake dashboard: what is sent
// for each argument form, what comes back, and the refusals.
#include <gtest/gtest.h>

#include "olv_dashboard/proto/messages.h"
#include "platform/docstore/table.h"
#include "platform/http/testing/server.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/synced_state.h"
#include "src/extensions/commands/filesystem/tests/harness.h"
#include "tools/testing/temp_dir.h"

namespace olv::extensions::filesystem {
namespace {

using namespace olv_dashboard;
using namespace testing;

// Builds a listing entry whose name is the part of the path after the last slash:
// "/extensions/x/docs/a.txt" gives "a.txt". A path without a slash is taken whole, because npos +
// 1 wraps to 0. can_write is not set here, and the answers show it as false.
WorkspaceFileObject file(std::string id, std::string path, std::string kind = "file") {
  WorkspaceFileObject f;
  f.id = std::move(id);
  f.path = std::move(path);
  f.kind = std::move(kind);
  f.name = f.path.substr(f.path.rfind('/') + 1);
  f.workspace_id = "w";
  f.owner_user_id = "u";
  f.file_size = 2;
  f.can_read = true;
  return f;
}

ListWorkspaceFilesReply listing(std::vector<WorkspaceFileObject> files) {
  ListWorkspaceFilesReply r;
  r.files = std::move(files);
  return r;
}

// Joins two servers: the harness's fake dashboard, which answers the operations, and a plain HTTP
// server, which holds the contents that download links lead to. The client slot stays empty until
// a test calls h.connect(), so a test that skips it runs with no dashboard.
class FileCommands : public ::testing::Test {
 protected:
  CommandHarness h{{no_commands}};
  http::testing::TestServer downloads;

  // Scripts the link reply so that it leads to `path` on the download server; calling it again
  // switches to another path. The reply is the same for any file id, so a test that cares must
  // look at the id in the request. The status "s" does not show in the commands' answers, which
  // say "ok", while the result "r" is passed on by the download link command.
  void serve_link(std::string path) {
    CreateArtifactDownloadLinkReply link;
    link.result = "r";
    link.status = "s";
    link.download_url = downloads.url(path);
    link.expires_at_unix = 99;
    link.filename = "a.txt";
    link.file_size = 2;
    link.content_type = "text/plain";
    h.fake().reply("CreateWorkspaceFileDownloadLink", link);
  }
};

TEST_F(FileCommands, RootListingNeedsNoDashboardButStillWorkspaceAndToken) {
  const std::string root =
      R"({"files":[{"artifactId":null,"canRead":true,"canWrite":true,"contentType":null,"extensionId":"x",)"
      R"("fileSize":0,"id":"","kind":"folder","name":"extension","ownerUserId":"","parentId":null,)"
      R"("path":"/extension","timestampCreated":0,"timestampUpdated":0,"workspaceId":"w"}],"status":"ok"})";
  // No path, a padded "/" and a blank path all mean the root. In the third form the blank path
  // wins over pathPrefix, so the docs folder is not listed.
  for (json::Value args : {json::Value{{"workspaceId", " w "}}, json::Value{{"workspaceId", "w"}, {"path", " / "}},
                           json::Value{{"workspaceId", "w"}, {"path", "  "}, {"pathPrefix", "/extension/docs"}}}) {
    EXPECT_EQ(text(extension_filesystem_list_dir(host_call(h, args))), root) << json::dump(args);
  }
  // Workspace and token are both absent here, so the answer shows that the workspace is checked
  // first.
  EXPECT_EQ(text(extension_filesystem_list_dir(host_call(h, {{"workspaceId", " "}}, std::nullopt))),
            "workspaceId is required");
  EXPECT_EQ(text(extension_filesystem_list_dir(host_call(h, {{"workspaceId", "w"}}, std::nullopt))),
            "Dashboard session token is unavailable; log in again before filesystem_list_dir can sync workspace "
            "files.");
  // The harness was not connected, so this count has no connection probe in it either.
  EXPECT_EQ(h.fake().call_count(), 0u);
}

TEST_F(FileCommands, ListingAsksForTheExtensionsFolderAndMapsPathsBack) {
  h.connect();
  // The reply holds a file in the folder, a file of an extension whose id merely begins with "x",
  // and the folder itself.
  auto inside = file("f1", "/extensions/x/docs/a.txt");
  inside.parent_id = "p";
  inside.extension_id = "x";
  h.fake().reply("ListWorkspaceFiles",
                 listing({inside, file("f2", "/extensions/xy/b.txt"), file("f0", "/extensions/x", "folder")}));
  auto answer = extension_filesystem_list_dir(host_call(h, {{"workspaceId", " w "}, {"path", "/extension/docs"}}));
  ASSERT_TRUE(answer) << answer.error();
  const auto& files = (*answer)["files"];
  // All three entries come back: the listing is translated, not filtered.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(json::dump(files[0]),
            R"({"artifactId":null,"canRead":true,"canWrite":false,"contentType":null,"extensionId":"x",)"
            R"("fileSize":2,"id":"f1","kind":"file","name":"a.txt","ownerUserId":"u","parentId":"p",)"
            R"("path":"/extension/docs/a.txt","timestampCreated":0,"timestampUpdated":0,"workspaceId":"w"})");
  // "/extensions/xy" begins with the letters of "/extensions/x" but is another folder, so the path
  // must stay as it was. A plain prefix replacement would garble it.
  EXPECT_EQ(files[1]["path"], "/extensions/xy/b.txt");
  EXPECT_EQ(files[2]["path"], "/extension");

  auto calls = dashboard_calls(h);
  ASSERT_EQ(calls.size(), 1u);
  // host_call passes " tok ", so the token is trimmed before it is sent.
  EXPECT_EQ(calls[0].authorization(), "tok");
  auto request = calls[0].decode<ListWorkspaceFilesObj>();
  EXPECT_EQ(request.workspace_id, "w");
  // The alias "/extension" is replaced by the extension's own folder: "/extension/docs" is asked
  // for as "/extensions/x/docs".
  EXPECT_EQ(request.path_prefix, "/extensions/x/docs");
  EXPECT_FALSE(request.parent_id);
  EXPECT_TRUE(request.recursive);
  EXPECT_EQ(request.extension_id, "x");
  EXPECT_TRUE(request.include_extension_scoped);

  // With a trailing slash nothing is left after the alias, and the command refuses. The bare
  // "/extension" in the next call is accepted and reaches the dashboard.
  EXPECT_EQ(text(extension_filesystem_list_dir(host_call(h, {{"workspaceId", "w"}, {"path", "/extension/"}}))),
            "workspace file path is required");
  h.fake().fail("ListWorkspaceFiles", {StatusCode::PermissionDenied, "no"});
  EXPECT_EQ(text(extension_filesystem_list_dir(host_call(h, {{"workspaceId", "w"}, {"path", "/extension"}}))),
            "filesystem_list_dir failed: code: 'The caller does not have permission to execute the specified "
            "operation', message: \"no\"");
}


TEST_F(FileCommands, GetFileByPathTakesTheExactMatchAndReadsStrictUtf8) {
  h.connect();
  // The longer name comes first and begins with the wanted path, so a lookup that took the first
  // result of the prefix listing would read the wrong file.
  h.fake().reply("ListWorkspaceFiles",
                 listing({file("bak", "/extensions/x/notes/a.txt.bak"), file("f1", "/extensions/x/notes/a.txt")}));
  serve_link("/hi");
  downloads.on("GET", "/hi", [](const auto&) { return http::testing::Reply::text("hi"); });
  // The byte 0xFF cannot occur in UTF-8. Two valid bytes stand before it, which is why the error
  // below names index 2.
  downloads.on("GET", "/bad", [](const auto&) { return http::testing::Reply::text("ok\xFF"); });
  downloads.on("GET", "/empty", [](const auto&) { return http::testing::Reply::text(""); });

  const json::Value args = {{"workspaceId", "w"}, {"path", "  /extension/notes/a.txt  "}};
  EXPECT_EQ(text(extension_filesystem_get_file(host_call(h, args))),
            R"({"contentType":"text/plain","expiresAtUnix":99,"fileId":"f1","fileSize":2,"filename":"a.txt",)"
            R"("status":"ok","text":"hi"})");
  auto calls = dashboard_calls(h);
  // A path costs two dashboard calls: a listing that finds the id, then a link for that id. The
  // contents come over plain HTTP from the download server and are not counted.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].decode<ListWorkspaceFilesObj>().path_prefix, "/extensions/x/notes/a.txt");
  EXPECT_EQ(calls[1].operation, "CreateWorkspaceFileDownloadLink");
  EXPECT_EQ(calls[1].decode<CreateWorkspaceFileDownloadLinkObj>().file_id, "f1");
  EXPECT_EQ(calls[1].authorization(), "tok");

  serve_link("/bad");
  EXPECT_EQ(text(extension_filesystem_get_file(host_call(h, args))),
            "filesystem_get_file decoded file is not valid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 2");
  // An empty file is a valid answer with an empty text, not an error.
  serve_link("/empty");
  EXPECT_EQ((*extension_filesystem_get_file(host_call(h, args)))["text"], "");
  // No handler is set for this path, so the download server answers 404 and the command reports
  // the status with the URL.
  serve_link("/missing");
  EXPECT_EQ(text(extension_filesystem_get_file(host_call(h, args))),
            "filesystem_get_file download failed: HTTP status 404 Not Found for url (" + downloads.url("/missing") + ")");

  // The download link answers the link itself and no text.
  serve_link("/hi");
  EXPECT_EQ(text(extension_filesystem_get_download_link_file(host_call(h, args))),
            R"({"contentType":"text/plain","downloadUrl":")" + downloads.url("/hi") +
                R"(","expiresAtUnix":99,"fileId":"f1","fileSize":2,"filename":"a.txt","result":"r","status":"ok"})");

  // With only the longer name left the lookup fails instead of taking a near match. The error
  // shows the dashboard's path, not the "/extension" form the caller gave.
  h.fake().reply("ListWorkspaceFiles", listing({file("bak", "/extensions/x/notes/a.txt.bak")}));
  EXPECT_EQ(text(extension_filesystem_get_file(host_call(h, args))),
            "workspace file not found at path: /extensions/x/notes/a.txt");
}

TEST_F(FileCommands, AFileIdCountsOnlyInsideTheExtensionsFolder) {
  h.connect();
  // The fake dashboard returns these entries whatever was asked for, so the command has to compare
  // the paths itself and cannot lean on the prefix in its request.
  h.fake().reply("ListWorkspaceFiles", listing({file("mine", "/extensions/x/a.txt"), file("folder", "/extensions/x", "folder"),
                                                file("theirs", "/extensions/y/a.txt")}));
  serve_link("/hi");
  downloads.on("GET", "/hi", [](const auto&) { return http::testing::Reply::text("hi"); });

  // An id of another extension's file, or of the folder itself, asks for no link.
  for (const char* id : {"theirs", "folder", "nope"}) {
    // artifactId is accepted as another name for fileId.
    EXPECT_EQ(text(extension_filesystem_get_file(host_call(h, {{"workspaceId", "w"}, {"artifactId", id}}))),
              std::string("workspace file id not found in the extension's folder: ") + id);
  }
  // The refusal comes before a link is asked for, so no link to another extension's file is ever
  // made here.
  EXPECT_TRUE(h.fake().calls("CreateWorkspaceFileDownloadLink").empty());
  // An id does not say where its file lies, so the lookup lists the extension's whole folder,
  // subfolders included.
  auto area = h.fake().calls("ListWorkspaceFiles").back().decode<ListWorkspaceFilesObj>();
  EXPECT_EQ(area.path_prefix, "/extensions/x");
  EXPECT_EQ(area.extension_id, "x");
  EXPECT_TRUE(area.recursive && area.include_extension_scoped);

  // With an id the path is never looked at, not even a bad one.
  auto got = extension_filesystem_get_file(host_call(h, {{"workspaceId", "w"}, {"fileId", " mine "}, {"path", "bad"}}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["fileId"], "mine");
  // A blank id counts as absent: the path is then required.
  EXPECT_EQ(text(extension_filesystem_get_file(host_call(h, {{"workspaceId", "w"}, {"fileId", "  "}}))),
            "path is required");
}

TEST_F(FileCommands, ArgumentsTokenAndWorkspaceInEachCommandsOrder) {
  // The pair of braces is a plain marker that token_text replaces with the command's name; no
  // formatter reads it.
  const std::string no_token =
      "Dashboard session token is unavailable; log in again before {} can sync workspace files.";
  auto token_text = [&](std::string command) {
    std::string t = no_token;
    return t.replace(t.find("{}"), 2, command);
  };
  const json::Value blank_workspace = {{"workspaceId", " "}};
  // get_file asks for the token first, delete_file for the workspace first.
  EXPECT_EQ(text(extension_filesystem_get_file(host_call(h, blank_workspace, std::nullopt))),
            token_text("filesystem_get_file"));
  EXPECT_EQ(text(extension_filesystem_delete_file(host_call(h, blank_workspace, std::nullopt))),
            "workspaceId is required");
  // A token of spaces counts as none, just like nullopt.
  EXPECT_EQ(text(extension_filesystem_delete_file(host_call(h, {{"workspaceId", "w"}}, "  "))),
            token_text("filesystem_delete_file"));

  // Both names fill one field, so giving the two together is a duplicate, and the error uses the
  // name fileId.
  EXPECT_EQ(text(extension_filesystem_get_file(host_call(h, {{"workspaceId", "w"}, {"fileId", "a"}, {"artifactId", "b"}}))),
            "filesystem_get_file invalid payload: duplicate field `fileId`");
  EXPECT_EQ(text(extension_filesystem_get_download_link_file(host_call(h, {{"path", "/extension/a"}}))),
            "filesystem_get_download_link_file invalid payload: missing field `workspaceId`");
  // A payload of the wrong shape is reported with what was found and with the name of the argument
  // struct.
  EXPECT_EQ(text(extension_filesystem_delete_file(host_call(h, json::Value("w")))),
            "filesystem_delete_file invalid payload: invalid type: string \"w\", expected struct "
            "ExtensionFilesystemDeleteArgs");
  // A number is not converted to text, not even for an id.
  EXPECT_EQ(text(extension_filesystem_list_dir(host_call(h, {{"workspaceId", 5}}))),
            "filesystem_list_dir invalid payload: invalid type: integer `5`, expected a string");
  // With no dashboard the lookup says so, and nothing is sent.
  EXPECT_EQ(text(extension_filesystem_delete_file(host_call(h, {{"workspaceId", "w"}, {"path", "/extension/a"}}))),
            "dashboard client is not initialized; workspace filesystem unavailable");
  // Every call in this test fails in the command itself, so not even a probe reaches the
  // dashboard.
  EXPECT_EQ(h.fake().call_count(), 0u);
}

TEST_F(FileCommands, DeleteIsNeverRecursiveAndAnArrayFormWorks) {
  h.connect();
  h.fake().reply("ListWorkspaceFiles", listing({file("f1", "/extensions/x/a.txt")}));
  h.fake().reply("DeleteWorkspaceFile", StandardReply{"done", "deleted"});
  // An array gives the fields by position. The null in second place counts as absent, so the path
  // is looked up and finds f1.
  EXPECT_EQ(text(extension_filesystem_delete_file(host_call(h, json::Value::array({"w", nullptr, "/extension/a.txt"})))),
            R"({"message":"deleted","result":"done","status":"ok"})");
  auto deleted = h.fake().calls("DeleteWorkspaceFile");
  ASSERT_EQ(deleted.size(), 1u);
  auto request = deleted[0].decode<DeleteWorkspaceFileObj>();
  EXPECT_EQ(request.file_id, "f1");
  EXPECT_FALSE(request.recursive);
}

// The dashboard knows an extension by its own record id, per workspace: the
// synchronised snapshot of the connected dashboard says which.
TEST_F(FileCommands, TheDashboardsIdOfTheExtensionScopesWhatIsSent) {
  auto dir = test::TempDir::create(OLV_TEST_TMP, "extension-scope");
  ASSERT_TRUE(dir);
  h.open_app_store(dir->path());
  h.connect();
  // The snapshot row must carry the same address text as the connected client, so it is read from
  // the holder after connect().
  const std::string address = (*h.slot()->read())->address().href();
  {
    // The read guard ends with this block, before the commands below use the store themselves.
    auto db = h.state().app_db->read();
    auto table = (*db)->table(dashboard_commands::kSyncedStateTable);
    auto row = [](std::string address, std::string workspace, std::string dashboard_id) {
      // Workspace v lists no extension. The second workspace lists y before x, so a lookup that
      // took the first record instead of matching extensionId would answer k-other. The lines
      // below fill in the address, the workspace id and the id of x's record.
      auto doc = docstore::Document::parse(R"({"state":{"workspaces":[{"id":"v","extensions":[]},
          {"extensions":[{"id":"k-other","extensionId":"y"},{"extensionId":"x"}]}]}})");
      doc["dashboardUrl"] = std::move(address);
      doc["state"]["workspaces"][1]["id"] = std::move(workspace);
      doc["state"]["workspaces"][1]["extensions"][1]["id"] = std::move(dashboard_id);
      return doc;
    };
    ASSERT_TRUE(table.create(row(address, "w", "k1")));
    // This row belongs to another dashboard address. Its workspace u does list x, so a lookup that
    // ignored the address would answer k-elsewhere.
    ASSERT_TRUE(table.create(row("https://elsewhere.example/", "u", "k-elsewhere")));
  }
  auto scoped = [&](json::Value args) {
    auto call = host_call(h, std::move(args));
    // host_call leaves app_db null, which is why the other tests send the plain id "x". With the
    // store set, the snapshot can give the dashboard's id.
    call.app_db = h.state().app_db;
    return call;
  };

  // Workspace w lists x as k1; v lists no x, and u is another dashboard's.
  for (auto [workspace, scope] : {std::pair{"w", "k1"}, {"v", "x"}, {"u", "x"}}) {
    const std::string root = std::string("/extensions/") + scope;
    // The reply is built from the expected scope. If the command worked with another one, the path
    // would not be mapped back and the check below would fail.
    h.fake().reply("ListWorkspaceFiles", listing({file("f1", root + "/docs/a.txt")}));
    auto answer = extension_filesystem_list_dir(scoped({{"workspaceId", workspace}, {"path", "/extension/docs"}}));
    ASSERT_TRUE(answer) << answer.error();
    // The path comes back under the same alias for k1 and for x, so the caller does not see which
    // id was used on the dashboard.
    EXPECT_EQ((*answer)["files"][0]["path"], "/extension/docs/a.txt") << workspace;
    auto request = h.fake().calls("ListWorkspaceFiles").back().decode<ListWorkspaceFilesObj>();
    EXPECT_EQ(request.path_prefix, root + "/docs") << workspace;
    // Without a matching record the extension's own id is the fallback, as for v and u.
    EXPECT_EQ(request.extension_id, scope) << workspace;
  }

  // A file id is checked against k1's folder.
  h.fake().reply("ListWorkspaceFiles", listing({file("mine", "/extensions/k1/a.txt"), file("x", "/extensions/x/a.txt")}));
  serve_link("/hi");
  // Once the record id k1 is known, the folder named after the caller's own id no longer counts:
  // the file under "/extensions/x" is refused.
  EXPECT_EQ(text(extension_filesystem_get_download_link_file(scoped({{"workspaceId", "w"}, {"fileId", "x"}}))),
            "workspace file id not found in the extension's folder: x");
  EXPECT_TRUE(extension_filesystem_get_download_link_file(scoped({{"workspaceId", "w"}, {"fileId", "mine"}})));
  EXPECT_EQ(h.fake().calls("ListWorkspaceFiles").back().decode<ListWorkspaceFilesObj>().path_prefix, "/extensions/k1");

  // An upload is stored for k1; its events still name the caller.
  InitUploadReply init;
  init.upload_id = "up";
  h.fake().reply("InitWorkspaceFileUpload", init);
  UploadChunkReply chunk;
  // Two bytes are the whole of "hi", so one chunk completes the upload.
  chunk.bytes_received = 2;
  chunk.is_complete = true;
  h.fake().reply("UploadChunk", chunk);
  std::vector<std::string> event_ids;
  auto uploaded = extension_filesystem_upload_file(
      scoped({{"workspaceId", "w"}, {"text", "hi"}, {"filename", "a.txt"}}),
      [&](std::string_view, json::Ordered payload) -> std::expected<void, std::string> {
        // Each event's id is kept, to be compared below with the id stored on the dashboard.
        event_ids.push_back(payload["extensionId"].get<std::string>());
        return {};
      });
  ASSERT_TRUE(uploaded) << uploaded.error();
  auto started = h.fake().calls("InitWorkspaceFileUpload").back().decode<InitWorkspaceFileUploadObj>();
  EXPECT_EQ(started.extension_id, "k1");
  EXPECT_EQ(started.metadata.size(), 1u);
  // The metadata carries the dashboard's id too, not the caller's.
  EXPECT_EQ(started.metadata["extensionId"], "k1");
  // One chunk gives two events, and both name x although the upload is stored for k1.
  EXPECT_EQ(event_ids, (std::vector<std::string>{"x", "x"}));
}

TEST_F(FileCommands, ATokenThatCannotBeCarriedFailsInTheCommandsWordsUnsent) {
  h.connect();
  // Trimming touches only the ends, so the newline inside the token stays, and a header value
  // cannot carry it. The call must fail under the command's own prefix; the rest of the text is
  // left open.
  auto answer = extension_filesystem_list_dir(host_call(h, {{"workspaceId", "w"}, {"path", "/extension"}}, "a\nb"));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("filesystem_list_dir failed: ")) << answer.error();
  // dashboard_calls leaves out the connection's probe, so an empty list means that the listing was
  // not sent.
  EXPECT_TRUE(dashboard_calls(h).empty());
}

}  // namespace
}  // namespace olv::extensions::filesystem
