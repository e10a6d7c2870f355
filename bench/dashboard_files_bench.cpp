// Workspace files on the dashboard server.
//
// Listing: a workspace of 10,000 entries (100 folders of 99 files) and 100
// sandbox grants, ListWorkspaceFiles and CountWorkspaceFiles served in-process
// over loopback, one call at a time, to the workspace's full administrator
// and to a member whose grants cover a tenth of the tree; then, in the same
// run, the workspace's rows read as plain SQLite statements on the same store
// file (rows read as text, nothing decoded). Target: each p50 within 10x the
// plain read and under 100 ms. (Uploads: dashboard_upload_chunk_bench.)
//
// Deepest tree: a workspace whose folders form one chain of the deepest
// allowed tree (64 levels of 62-byte names: the files of the deepest folder
// have paths of about 4,036 bytes), each folder holding 99 files; ListWorkspaceFiles to the administrator and to a
// member whose one grant is the deepest folder, and that member's ListDir of
// "/", against the same plain read. Target: each p50 under 1 s.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/olv_dashboard_routes.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/jwt.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"
#include "olv_dashboard/proto/service/dashboard_server.h"
#include "olv_dashboard/transport/server.h"
#include "olv_dashboard/transport/testing/h2_client.h"
#include "bench/dashboard_bench_store.h"
#include "platform/crypto/random.h"

namespace {

namespace fs = std::filesystem;
namespace pb = olv_dashboard;
namespace ds = olv::dashboard_server;
using Clock = std::chrono::steady_clock;
using ds::database::RecordId;
using pb::transport::HeaderList;
using pb::transport::testing::frame;
using pb::transport::testing::H2Client;

// The number of timed rounds, used both for the gRPC calls and for the plain SQLite reads. Both
// loops run three extra rounds first and drop their times, so the two sides are warmed up in the
// same way.
constexpr int kCalls = 30;
// A folder is an entry too, so 100 folders of 99 files make 100 * (99 + 1) = 10,000 entries.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 99;

// What calls() answers for one operation. p50 is in milliseconds and covers the successful calls
// alone; it stays 0 when none succeeded, so it has to be read together with failures.
struct Figures {
  double p50 = 0;
  int failures = 0;
};

// Takes its own copy because sorting reorders the figures; the callers move theirs in. An empty
// vector has no middle element and gives 0.
double p50_of(std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  // With an even count this picks the upper of the two middle values: 30 figures give index 15,
  // the 16th smallest.
  return ms[ms.size() / 2];
}

// kCalls calls of one operation, one at a time, after 3 to warm up.
Figures calls(std::uint16_t port, const std::string& token, const std::string& operation, const pb::Bytes& body) {
  // One connection serves the whole series, so the cost of connecting is in no figure. Without a
  // connection the series counts as kCalls failures, which makes the exit status of main 1.
  auto connected = H2Client::connect(port);
  if (!connected) return {0, kCalls};
  HeaderList headers = pb::transport::testing::grpc_request_headers();
  headers.emplace_back("authorization", token);
  // The body is framed once, outside the timed part, and the same bytes are sent in each round.
  const pb::Bytes framed = frame(body);
  std::vector<double> ms;
  int failures = 0;
  for (int i = 0; i < kCalls + 3; ++i) {
    // The clock covers starting the stream, sending the framed request and waiting for the whole
    // response. The reply message is not decoded, so the figure holds no client-side decoding.
    const auto began = Clock::now();
    const auto id = (*connected)->start("/olv_dashboard.Dashboard/" + operation, headers);
    (*connected)->send(id, framed, true);
    const auto& response = (*connected)->wait(id);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    // The trailers must be exactly this one pair. A status other than 0, or a further trailer
    // beside it, makes the call a failure. This is worked out before forget(id), while the client
    // still keeps the call.
    const bool ok = response.trailers == HeaderList{{"grpc-status", "0"}};
    (*connected)->forget(id);
    // Warm-up rounds leave here, so they reach neither the times nor the failure count.
    if (i < 3) continue;
    if (ok) {
      ms.push_back(took);
    } else {
      ++failures;
    }
  }
  return {p50_of(std::move(ms)), failures};
}

// The workspace's file rows and grants as plain statements on the store file.
double plain_reads(const fs::path& file, const std::string& workspace) {
  // A connection of its own, read-only, beside the one the server uses in this process. It cannot
  // change the rows that the server is measured on.
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::vector<double> ms;
  for (int i = 0; i < kCalls + 3; ++i) {
    const auto began = Clock::now();
    // The sum of the row sizes shows whether the statements matched anything at all; a wrong
    // workspace id would otherwise look like a very fast read.
    std::size_t bytes = 0;
    // The two statements together fetch what the listing rests on: the file rows in path order,
    // and the grants. The workspace is compared in its text form, so callers pass to_string() and
    // not the bare key.
    for (const char* sql : {"SELECT doc FROM \"workspace_file\" WHERE json_extract(doc, '$.workspace_id') = ? "
                            "ORDER BY json_extract(doc, '$.path')",
                            "SELECT doc FROM \"workspace_filesystem_sandbox_grant\" WHERE "
                            "json_extract(doc, '$.workspace_id') = ?"}) {
      // Preparing and finalizing happen in each round and are part of the measured time.
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
      // The parameter index counts from 1, and a length of -1 reads up to the terminating zero.
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
      sqlite3_bind_text(st, 1, workspace.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW) bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
      sqlite3_finalize(st);
    }
    if (bytes == 0) std::fprintf(stderr, "plain read found nothing\n");
    if (i >= 3) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  sqlite3_close(db);
  return p50_of(std::move(ms));
}

// The workspace of the two users, the first its full administrator.
bool add_workspace(const ds::database::Store& store, const RecordId& workspace, const std::string& name,
                   const RecordId& admin, const RecordId& member, std::uint64_t now) {
  // Both users are members of the workspace, but the role with all permissions lists the
  // administrator alone. What the other user may see therefore has to come from a grant, which the
  // fill functions add.
  ds::objects::Workspace w;
  w.id = workspace;
  w.name = name;
  w.members = {admin, member};
  w.timestamp_created = w.timestamp_updated = now;
  if (!store.create(w)) return false;
  ds::objects::Role role;
  role.name = "Admin";
  role.workspace_id = workspace;
  role.permissions = ds::routes::permissions::all_permissions_vec();
  role.members = {admin};
  return store.create(role).has_value();
}

bool fill_workspace(const ds::database::Database& db, const RecordId& workspace, const RecordId& admin,
                    const RecordId& member, std::uint64_t now) {
  // The whole tree goes into one transaction, which spares a commit per row. The early returns
  // leave before commit(), so a failure part way is never committed.
  auto tx = db.begin();
  if (!tx) return false;
  const auto store = tx->store();
  if (!add_workspace(store, workspace, "Bench", admin, member, now)) return false;
  for (int d = 0; d < kFolders; ++d) {
    ds::objects::WorkspaceFile folder;
    folder.workspace_id = workspace;
    folder.name = "folder" + std::to_string(d);
    folder.path = "/" + folder.name;
    folder.kind = "folder";
    folder.owner_user_id = admin;
    folder.timestamp_created = folder.timestamp_updated = now;
    // The stored record carries the id that the files below need as parent_id; the local folder
    // object is not given one here.
    auto created = store.create(folder);
    if (!created) return false;
    for (int f = 0; f < kFilesPerFolder; ++f) {
      // Copying the folder brings over the workspace, owner and times. The fields that differ for
      // a file are set after it, and the id is still unset because folder never had one.
      ds::objects::WorkspaceFile file = folder;
      file.parent_id = created->id;
      file.name = "report-" + std::to_string(f) + ".pdf";
      file.path = folder.path + "/" + file.name;
      file.kind = "file";
      file.content_type = "application/pdf";
      file.file_size = 1000 + f;
      // Folder and file number together make the id unique: file 98 of folder 0 is a0_98.
      file.artifact_id = RecordId{"artifact", "a" + std::to_string(d) + "_" + std::to_string(f)};
      if (!store.create(file)) return false;
    }
    // A tenth of the folders readable by the member, the grants spread over
    // the tree (one per folder, most for paths that hold nothing).
    ds::objects::FilesystemSandboxGrant grant;
    // The subject is the bare key of the user, while created_by_user_id takes the full RecordId.
    grant.workspace_id = workspace;
    grant.subject_type = ds::objects::FilesystemSandboxSubjectType::User;
    grant.subject_id = member.key;
    // Folder 10 is granted itself, as /folder10. Folder 11 gets a grant on /folder11/private,
    // where there is no entry. So 10 of the 100 grants open a folder, and with 99 files each they
    // cover 1,000 of the 10,000 entries.
    grant.path_prefix = d % 10 == 0 ? folder.path : folder.path + "/private";
    grant.access = ds::objects::FilesystemSandboxAccess::Read;
    grant.created_by_user_id = admin;
    if (!store.create(grant)) return false;
  }
  return tx->commit().has_value();
}

// The level number is written with two digits in the folder names, so the name length stays at 62
// bytes for up to 100 levels.
constexpr int kDeepLevels = 64;

// One chain of kDeepLevels folders with kFilesPerFolder files in each; answers
// the deepest folder's path.
std::optional<std::string> fill_deep_workspace(const ds::database::Database& db, const RecordId& workspace,
                                               const RecordId& admin, const RecordId& member, std::uint64_t now) {
  auto tx = db.begin();
  if (!tx) return std::nullopt;
  const auto store = tx->store();
  if (!add_workspace(store, workspace, "Deep", admin, member, now)) return std::nullopt;
  // The folder of the level above; empty on the first level, which makes that folder a top-level
  // one without a parent_id.
  std::optional<ds::objects::WorkspaceFile> parent;
  for (int level = 0; level < kDeepLevels; ++level) {
    ds::objects::WorkspaceFile folder;
    folder.workspace_id = workspace;
    // Two digits and 60 letters make 62 bytes, and the slash makes 63 per level. The folder on the
    // last level thus has a path of 64 * 63 = 4,032 bytes, and a file such as /f98 in it one of
    // 4,036.
    folder.name = (level < 10 ? "0" : "") + std::to_string(level) + std::string(60, 'd');
    folder.path = (parent ? parent->path : std::string()) + "/" + folder.name;
    if (parent) folder.parent_id = parent->id;
    folder.kind = "folder";
    folder.owner_user_id = admin;
    folder.timestamp_created = folder.timestamp_updated = now;
    auto created = store.create(folder);
    if (!created) return std::nullopt;
    for (int f = 0; f < kFilesPerFolder; ++f) {
      ds::objects::WorkspaceFile file = *created;
      // This copy is made from the stored folder and carries its id. Without the reset each file
      // would be created under the id of its own folder.
      file.id.reset();
      file.parent_id = created->id;
      file.name = "f" + std::to_string(f);
      file.path = created->path + "/" + file.name;
      file.kind = "file";
      file.file_size = 1000 + f;
      if (!store.create(file)) return std::nullopt;
    }
    // Moved from only after the files are stored, since they read the id and path of created.
    parent = std::move(*created);
  }
  // The single grant names the deepest folder. The folders above it are covered by no grant, which
  // is what makes the member's listings of this tree worth measuring.
  ds::objects::FilesystemSandboxGrant grant;
  grant.workspace_id = workspace;
  grant.subject_type = ds::objects::FilesystemSandboxSubjectType::User;
  grant.subject_id = member.key;
  grant.path_prefix = parent->path;
  grant.access = ds::objects::FilesystemSandboxAccess::Read;
  grant.created_by_user_id = admin;
  if (!store.create(grant)) return std::nullopt;
  if (!tx->commit()) return std::nullopt;
  return parent->path;
}

}  // namespace

// Fills the flat workspace, starts the server in this process, measures it and prints the first
// table, then does the same for the deep workspace on the same server. The setup order matters:
// the store must be open before the key and the database are asked for, and the users must exist
// before the workspaces refer to them.
int main() {
  const fs::path dir = fs::temp_directory_path() / ("olv-files-bench-" + std::to_string(::getpid()));
  if (!bench::open_dashboard_store(dir)) return 1;
  // Tokens have to be signed with the key from this store's configuration, since the server in
  // this process works on the same store.
  const auto jwt_key = (*ds::objects::server_config())->jwt_key;
  const auto db = *ds::database::database();
  const std::uint64_t now = ds::utils::get_unix_time();
  std::vector<RecordId> users;
  for (const char* name : {"admin", "member"}) {
    ds::objects::User u;
    u.username = name;
    u.email = std::string(name) + "@example.com";
    u.is_activated = true;
    auto created = db->store().create(u);
    if (!created) return 1;
    // The order of the names above fixes the roles: users[0] is the administrator and users[1] the
    // member.
    users.push_back(*created->id);
  }
  const RecordId workspace{"workspace", "bench"};
  if (!fill_workspace(*db, workspace, users[0], users[1], now)) {
    std::fprintf(stderr, "could not fill the workspace\n");
    return 1;
  }

  pb::transport::ServerOptions options;
  // A listing of 10,000 entries comes back as one reply message, so the encoding limit has to
  // leave room for it.
  options.services.push_back(std::make_shared<pb::DashboardServer>(
      pb::DashboardServer(std::make_shared<ds::routes::OlvDashboardRoutes>())
          .with_decoding_limit(pb::kLocalDashboardMessageLimit)
          .with_encoding_limit(pb::kLocalDashboardMessageLimit)));
  // Port 0 lets the system choose a free port, which is read back below from the running server.
  auto listener = pb::transport::Listener::bind("127.0.0.1", 0);
  if (!listener) return 1;
  auto server = pb::transport::Server::start(std::move(*listener), std::move(options));
  if (!server) return 1;
  const std::uint16_t port = (*server)->port();
  auto token = [&](const RecordId& user) {
    return *ds::utils::sign_hs256({now, now, now + 3600, user.to_string()}, jwt_key);
  };
  // The same encoded request serves ListWorkspaceFiles and CountWorkspaceFiles, so both are asked
  // about the same selection of entries.
  pb::Bytes body;
  (void)pb::ListWorkspaceFilesObj{"bench", {}, {}, false, {}, false}.encode(body);
  struct Row {
    const char* what;
    Figures figures;
  };
  // The elements of a braced list are evaluated from left to right, so the four series run one
  // after another and do not compete with each other.
  const std::vector<Row> rows{
      {"ListWorkspaceFiles, administrator", calls(port, token(users[0]), "ListWorkspaceFiles", body)},
      {"ListWorkspaceFiles, grant-limited member", calls(port, token(users[1]), "ListWorkspaceFiles", body)},
      {"CountWorkspaceFiles, administrator", calls(port, token(users[0]), "CountWorkspaceFiles", body)},
      {"CountWorkspaceFiles, grant-limited member", calls(port, token(users[1]), "CountWorkspaceFiles", body)},
  };
  // Measured after the calls and before anything else is written, so the plain read sees the same
  // rows as the server did.
  const double plain = plain_reads(dir / "dashboard.default.sqlite3", workspace.to_string());

  std::printf("Workspace files: %d entries, %d grants; %d calls each, one at a time\n",
              kFolders * (kFilesPerFolder + 1), kFolders, kCalls);
  std::printf("%-46s %10s %8s %9s\n", "", "p50 ms", "ratio", "failures");
  std::printf("%-46s %10.2f %8s %9s\n", "the same rows as plain SQLite statements", plain, "1.00x", "-");
  int failures = 0;
  bool met = true;
  for (const auto& row : rows) {
    // The check avoids a division by zero when the plain read gave no time.
    const double ratio = plain > 0 ? row.figures.p50 / plain : 0;
    std::printf("%-46s %10.2f %7.2fx %9d\n", row.what, row.figures.p50, ratio, row.figures.failures);
    failures += row.figures.failures;
    // Both limits apply to each row, and one row over either of them turns the verdict for the
    // table.
    met = met && ratio <= 10 && row.figures.p50 < 100;
  }
  std::printf("every p50 within 10x the plain read and under 100 ms: %s\n", met ? "met" : "NOT MET");

  // Filled only now, so that the 6,400 entries of this tree are not in the store file while the
  // first table is measured.
  const RecordId deep{"workspace", "deep"};
  const auto deepest = fill_deep_workspace(*db, deep, users[0], users[1], now);
  if (!deepest) {
    std::fprintf(stderr, "could not fill the deep workspace\n");
    return 1;
  }
  pb::Bytes deep_body, dir_body;
  (void)pb::ListWorkspaceFilesObj{"deep", {}, {}, false, {}, false}.encode(deep_body);
  (void)pb::ListDirObj{"deep", "/", false, {}}.encode(dir_body);
  const std::vector<Row> deep_rows{
      {"ListWorkspaceFiles, administrator", calls(port, token(users[0]), "ListWorkspaceFiles", deep_body)},
      {"ListWorkspaceFiles, member of the deepest folder", calls(port, token(users[1]), "ListWorkspaceFiles", deep_body)},
      {"ListDir of /, member of the deepest folder", calls(port, token(users[1]), "ListDir", dir_body)},
  };
  const double deep_plain = plain_reads(dir / "dashboard.default.sqlite3", deep.to_string());
  std::printf("\nDeepest tree: %d levels of folders holding %d files each, paths up to %zu bytes\n", kDeepLevels,
              kFilesPerFolder, deepest->size());
  std::printf("%-46s %10s %8s %9s\n", "", "p50 ms", "ratio", "failures");
  std::printf("%-46s %10.2f %8s %9s\n", "the same rows as plain SQLite statements", deep_plain, "1.00x", "-");
  // The deep tree is held to the limit of 1 s alone; its ratio is printed for information.
  bool deep_met = true;
  for (const auto& row : deep_rows) {
    const double ratio = deep_plain > 0 ? row.figures.p50 / deep_plain : 0;
    std::printf("%-46s %10.2f %7.2fx %9d\n", row.what, row.figures.p50, ratio, row.figures.failures);
    failures += row.figures.failures;
    deep_met = deep_met && row.figures.p50 < 1000;
  }
  std::printf("every p50 under 1 s: %s\n", deep_met ? "met" : "NOT MET");

  (*server)->stop();
  // Done after the server has stopped, so no call is being served from the store when its files
  // go.
  fs::remove_all(dir);
  // Failed calls of both tables decide the exit status. A missed time target is printed but still
  // ends with 0.
  return failures == 0 ? 0 : 1;
}
