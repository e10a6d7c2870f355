// Workspace files on the dashboard server.
//
// Listing: a workspace of 10,000 entries (100 folders of 99 files) and 100
// sandbox grants, ListWorkspaceFiles and CountWorkspaceFiles served in-process
// over loopback, one call at a time, to the workspace's full administrator
// and to a member whose grants cover a tenth of the tree; then, in the same
// run, the workspace's rows read as plain SQLite statements on the same store
// file (rows read as text, nothing decoded). Target: each p50 within 10x the
// plain read and under 100 ms.
//
// Upload: 256 MiB in 8 MiB UploadChunk calls over loopback, to our server
// with a local storage endpoint and to the gRPC C++ peer of the Echo
// benchmark (built beside this program), whose UploadChunk only appends to a
// file; the same client for both, best of three rounds each. Target: at least
// 70 % of the peer's MB/s.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/local_storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_endpoint.h"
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
#include "tools/testing/process.h"

namespace {

namespace fs = std::filesystem;
namespace pb = olv_dashboard;
namespace ds = olv::dashboard_server;
using Clock = std::chrono::steady_clock;
using ds::database::RecordId;
using pb::transport::HeaderList;
using pb::transport::testing::frame;
using pb::transport::testing::H2Client;

constexpr int kCalls = 30;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 99;

struct Figures {
  double p50 = 0;
  int failures = 0;
};

double p50_of(std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// kCalls calls of one operation, one at a time, after 3 to warm up.
Figures calls(std::uint16_t port, const std::string& token, const std::string& operation, const pb::Bytes& body) {
  auto connected = H2Client::connect(port);
  if (!connected) return {0, kCalls};
  HeaderList headers = pb::transport::testing::grpc_request_headers();
  headers.emplace_back("authorization", token);
  const pb::Bytes framed = frame(body);
  std::vector<double> ms;
  int failures = 0;
  for (int i = 0; i < kCalls + 3; ++i) {
    const auto began = Clock::now();
    const auto id = (*connected)->start("/olv_dashboard.Dashboard/" + operation, headers);
    (*connected)->send(id, framed, true);
    const auto& response = (*connected)->wait(id);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    const bool ok = response.trailers == HeaderList{{"grpc-status", "0"}};
    (*connected)->forget(id);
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
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::vector<double> ms;
  for (int i = 0; i < kCalls + 3; ++i) {
    const auto began = Clock::now();
    std::size_t bytes = 0;
    for (const char* sql : {"SELECT doc FROM \"workspace_file\" WHERE json_extract(doc, '$.workspace_id') = ? "
                            "ORDER BY json_extract(doc, '$.path')",
                            "SELECT doc FROM \"workspace_filesystem_sandbox_grant\" WHERE "
                            "json_extract(doc, '$.workspace_id') = ?"}) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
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

bool fill_workspace(const ds::database::Database& db, const RecordId& workspace, const RecordId& admin,
                    const RecordId& member, std::uint64_t now) {
  auto tx = db.begin();
  if (!tx) return false;
  const auto store = tx->store();
  ds::objects::Workspace w;
  w.id = workspace;
  w.name = "Bench";
  w.members = {admin, member};
  w.timestamp_created = w.timestamp_updated = now;
  if (!store.create(w)) return false;
  ds::objects::Role role;
  role.name = "Admin";
  role.workspace_id = workspace;
  role.permissions = ds::routes::permissions::all_permissions_vec();
  role.members = {admin};
  if (!store.create(role)) return false;
  for (int d = 0; d < kFolders; ++d) {
    ds::objects::WorkspaceFile folder;
    folder.workspace_id = workspace;
    folder.name = "folder" + std::to_string(d);
    folder.path = "/" + folder.name;
    folder.kind = "folder";
    folder.owner_user_id = admin;
    folder.timestamp_created = folder.timestamp_updated = now;
    auto created = store.create(folder);
    if (!created) return false;
    for (int f = 0; f < kFilesPerFolder; ++f) {
      ds::objects::WorkspaceFile file = folder;
      file.parent_id = created->id;
      file.name = "report-" + std::to_string(f) + ".pdf";
      file.path = folder.path + "/" + file.name;
      file.kind = "file";
      file.content_type = "application/pdf";
      file.file_size = 1000 + f;
      file.artifact_id = RecordId{"artifact", "a" + std::to_string(d) + "_" + std::to_string(f)};
      if (!store.create(file)) return false;
    }
    // A tenth of the folders readable by the member, the grants spread over
    // the tree (one per folder, most for paths that hold nothing).
    ds::objects::FilesystemSandboxGrant grant;
    grant.workspace_id = workspace;
    grant.subject_type = ds::objects::FilesystemSandboxSubjectType::User;
    grant.subject_id = member.key;
    grant.path_prefix = d % 10 == 0 ? folder.path : folder.path + "/private";
    grant.access = ds::objects::FilesystemSandboxAccess::Read;
    grant.created_by_user_id = admin;
    if (!store.create(grant)) return false;
  }
  return tx->commit().has_value();
}

constexpr std::size_t kChunk = 8u << 20;
constexpr int kChunks = 32;

// MB/s of one 256 MiB upload in 8 MiB calls, one at a time; 0 when a call failed.
double upload(std::uint16_t port, const std::string& token, const std::string& upload_id) {
  auto connected = H2Client::connect(port);
  if (!connected) return 0;
  HeaderList headers = pb::transport::testing::grpc_request_headers();
  if (!token.empty()) headers.emplace_back("authorization", token);
  std::vector<pb::Bytes> bodies;
  for (int i = 0; i < kChunks; ++i) {
    pb::UploadChunkObj chunk;
    chunk.upload_id = upload_id;
    chunk.chunk_data.assign(kChunk, static_cast<std::uint8_t>('a' + i % 26));
    chunk.chunk_index = static_cast<std::uint32_t>(i);
    chunk.offset = static_cast<std::uint64_t>(i) * kChunk;
    pb::Bytes body;
    (void)chunk.encode(body);
    bodies.push_back(frame(body));
  }
  const auto began = Clock::now();
  for (const auto& body : bodies) {
    const auto id = (*connected)->start("/olv_dashboard.Dashboard/UploadChunk", headers);
    (*connected)->send(id, body, true);
    const auto& response = (*connected)->wait(id, std::chrono::seconds(120));
    const bool ok = response.trailers == HeaderList{{"grpc-status", "0"}};
    if (!ok) {
      auto message = response.field("grpc-message");
      std::fprintf(stderr, "UploadChunk failed: %s\n", message ? message->c_str() : "(no status)");
      return 0;
    }
    (*connected)->forget(id);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  return static_cast<double>(kChunk) * kChunks / (1024.0 * 1024.0) / seconds;
}

// The peer, started with the file its UploadChunk appends to; its port.
std::optional<std::pair<olv::test::Process, std::uint16_t>> start_peer(const fs::path& program, const fs::path& sink,
                                                                       const fs::path& output) {
  auto process = olv::test::Process::start({{program.string(), sink.string()}, {}, output});
  if (!process) return std::nullopt;
  const std::regex line("listening ([0-9]+)");
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::smatch m;
    if (std::regex_search(text, m, line)) return std::pair{std::move(*process), static_cast<std::uint16_t>(std::stoi(m[1]))};
    if (process->poll()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("olv-files-bench-" + std::to_string(::getpid()));
  if (!bench::open_dashboard_store(dir)) return 1;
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
    users.push_back(*created->id);
  }
  const RecordId workspace{"workspace", "bench"};
  if (!fill_workspace(*db, workspace, users[0], users[1], now)) {
    std::fprintf(stderr, "could not fill the workspace\n");
    return 1;
  }

  pb::transport::ServerOptions options;
  options.services.push_back(std::make_shared<pb::DashboardServer>(
      pb::DashboardServer(std::make_shared<ds::routes::OlvDasbhoardRoutes>())
          .with_decoding_limit(pb::kLocalDashboardMessageLimit)
          .with_encoding_limit(pb::kLocalDashboardMessageLimit)));
  auto listener = pb::transport::Listener::bind("127.0.0.1", 0);
  if (!listener) return 1;
  auto server = pb::transport::Server::start(std::move(*listener), std::move(options));
  if (!server) return 1;
  const std::uint16_t port = (*server)->port();
  auto token = [&](const RecordId& user) {
    return *ds::utils::sign_hs256({now, now, now + 3600, user.to_string()}, jwt_key);
  };
  pb::Bytes body;
  (void)pb::ListWorkspaceFilesObj{"bench", {}, {}, false, {}, false}.encode(body);
  struct Row {
    const char* what;
    Figures figures;
  };
  const std::vector<Row> rows{
      {"ListWorkspaceFiles, administrator", calls(port, token(users[0]), "ListWorkspaceFiles", body)},
      {"ListWorkspaceFiles, grant-limited member", calls(port, token(users[1]), "ListWorkspaceFiles", body)},
      {"CountWorkspaceFiles, administrator", calls(port, token(users[0]), "CountWorkspaceFiles", body)},
      {"CountWorkspaceFiles, grant-limited member", calls(port, token(users[1]), "CountWorkspaceFiles", body)},
  };
  const double plain = plain_reads(dir / "dashboard.default.sqlite3", workspace.to_string());

  std::printf("Workspace files: %d entries, %d grants; %d calls each, one at a time\n",
              kFolders * (kFilesPerFolder + 1), kFolders, kCalls);
  std::printf("%-46s %10s %8s %9s\n", "", "p50 ms", "ratio", "failures");
  std::printf("%-46s %10.2f %8s %9s\n", "the same rows as plain SQLite statements", plain, "1.00x", "-");
  int failures = 0;
  bool met = true;
  for (const auto& row : rows) {
    const double ratio = plain > 0 ? row.figures.p50 / plain : 0;
    std::printf("%-46s %10.2f %7.2fx %9d\n", row.what, row.figures.p50, ratio, row.figures.failures);
    failures += row.figures.failures;
    met = met && ratio <= 10 && row.figures.p50 < 100;
  }
  std::printf("every p50 within 10x the plain read and under 100 ms: %s\n", met ? "met" : "NOT MET");

  // Uploads: a local endpoint for the workspace, then the same chunks to the peer.
  if (!ds::artifacts::set_local_artifact_root(dir / "artifacts")) return 1;
  ds::objects::ArtifactEndpoint endpoint;
  endpoint.workspace_id = workspace;
  endpoint.name = "Local";
  endpoint.config.provider = "local";
  auto made = db->store().create(endpoint);
  auto bench_workspace = db->store().get<ds::objects::Workspace>(workspace);
  if (!made || !bench_workspace || !*bench_workspace) return 1;
  (*bench_workspace)->active_artifact_endpoint_id = made->id;
  if (!db->store().update(**bench_workspace)) return 1;
  const fs::path peer_program = fs::read_symlink("/proc/self/exe").parent_path() / "olv_dashboard_grpc_cpp_echo_server";
  auto peer = start_peer(peer_program, dir / "peer-sink", dir / "peer.out");
  if (!peer) {
    std::fprintf(stderr, "the gRPC C++ peer did not start (%s)\n", peer_program.c_str());
    return 1;
  }
  double ours_best = 0, theirs_best = 0;
  for (int round = 0; round < 3; ++round) {
    pb::InitWorkspaceFileUploadObj init;
    init.workspace_id = workspace.key;
    init.filename = "upload-" + std::to_string(round) + ".bin";
    init.file_size = static_cast<std::uint64_t>(kChunk) * kChunks;
    auto started = ds::routes::init_workspace_file_upload(users[0], init);
    if (!started) {
      std::fprintf(stderr, "upload start: %s\n", started.error().message.c_str());
      return 1;
    }
    ours_best = std::max(ours_best, upload(port, token(users[0]), started->upload_id));
    fs::remove(dir / "artifacts" / started->object_key);
    theirs_best = std::max(theirs_best, upload(peer->second, "", ""));
    fs::remove(dir / "peer-sink");
  }
  const double share = theirs_best > 0 ? ours_best / theirs_best : 0;
  std::printf("UploadChunk, 256 MiB in 8 MiB calls, best of 3 rounds\n");
  std::printf("%-46s %10.0f MB/s\n", "ours, local storage endpoint", ours_best);
  std::printf("%-46s %10.0f MB/s\n", "gRPC C++ peer appending to a file", theirs_best);
  std::printf("ours / peer: %.0f %% (target >= 70 %%): %s\n", share * 100, share >= 0.7 ? "met" : "NOT MET");
  if (ours_best == 0 || theirs_best == 0) ++failures;

  (*server)->stop();
  fs::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
