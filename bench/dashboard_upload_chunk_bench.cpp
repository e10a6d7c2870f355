// UploadChunk on the dashboard server: 256 MiB in 8 MiB calls over loopback,
// one call at a time, to our server with a local storage endpoint and to the
// gRPC C++ peer of the Echo benchmark (built beside this program), whose
// UploadChunk only appends to a file. The same raw HTTP/2 client and the same
// framed chunks for both, rounds alternating between the two; the best round
// of each counts. Target: at least 70 % of the peer's MB/s.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/local_storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_endpoint.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/olv_dashboard_routes.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/jwt.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"
#include "olv_dashboard/proto/service/dashboard_server.h"
#include "olv_dashboard/transport/server.h"
#include "olv_dashboard/transport/testing/h2_client.h"
#include "bench/dashboard_bench_store.h"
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

constexpr std::size_t kChunk = 8u << 20;
// 32 chunks of 8 MiB make the 256 MiB; main announces the same product as the file size when it
// starts an upload.
constexpr int kChunks = 32;
constexpr int kRounds = 5;

// MB/s of one 256 MiB upload in 8 MiB calls, one at a time; 0 when a call failed.
double upload(std::uint16_t port, const std::string& token, const std::string& upload_id) {
  auto connected = H2Client::connect(port);
  // 0 stands for a failed round. It can never win the std::max in main, so one failure does not
  // spoil the best figure.
  if (!connected) return 0;
  HeaderList headers = pb::transport::testing::grpc_request_headers();
  // The peer is called with an empty token and then gets no authorization header.
  if (!token.empty()) headers.emplace_back("authorization", token);
  std::vector<pb::Bytes> bodies;
  // All bodies are encoded and framed before the clock starts, so the time covers sending and
  // answering only, at the price of holding the whole 256 MiB in memory.
  for (int i = 0; i < kChunks; ++i) {
    pb::UploadChunkObj chunk;
    chunk.upload_id = upload_id;
    // Fills each chunk with one letter, so neighbours differ: chunk 0 is all 'a', chunk 25 all 'z'
    // and chunk 26 'a' again.
    chunk.chunk_data.assign(kChunk, static_cast<std::uint8_t>('a' + i % 26));
    chunk.chunk_index = static_cast<std::uint32_t>(i);
    // The index is widened before multiplying, which keeps the offset in 64 bits; chunk 3 starts
    // at byte 25,165,824.
    chunk.offset = static_cast<std::uint64_t>(i) * kChunk;
    pb::Bytes body;
    (void)chunk.encode(body);
    bodies.push_back(frame(body));
  }
  const auto began = Clock::now();
  for (const auto& body : bodies) {
    const auto id = (*connected)->start("/olv_dashboard.Dashboard/UploadChunk", headers);
    (*connected)->send(id, body, true);
    // Waiting here before the next start keeps a single call in flight, so each chunk also pays
    // for a full round trip. The response is a reference into the client and is read before its
    // stream is forgotten.
    const auto& response = (*connected)->wait(id, std::chrono::seconds(120));
    // Success is judged by the trailers alone; the reply message is not looked at.
    const bool ok = response.trailers == HeaderList{{"grpc-status", "0"}};
    if (!ok) {
      auto message = response.field("grpc-message");
      std::fprintf(stderr, "UploadChunk failed: %s\n", message ? message->c_str() : "(no status)");
      return 0;
    }
    (*connected)->forget(id);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  // Divides by 1024 * 1024, so 256 MiB sent in 0.5 s gives 512.
  return static_cast<double>(kChunk) * kChunks / (1024.0 * 1024.0) / seconds;
}

// The peer, started with the file its UploadChunk appends to; its port.
std::optional<std::pair<olv::test::Process, std::uint16_t>> start_peer(const fs::path& program, const fs::path& sink,
                                                                       const fs::path& output) {
  auto process = olv::test::Process::start({{program.string(), sink.string()}, {}, output});
  if (!process) return std::nullopt;
  const std::regex line("listening ([0-9]+)");
  // Looks for the port about every 10 ms, for roughly ten seconds, and gives up sooner once the
  // process has ended.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::smatch m;
    // The process is moved into the result, so the caller owns the running peer along with its
    // port.
    if (std::regex_search(text, m, line)) return std::pair{std::move(*process), static_cast<std::uint16_t>(std::stoi(m[1]))};
    if (process->poll()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// A workspace administered by `admin` whose uploads go to the local folder.
bool local_workspace(const ds::database::Database& db, const RecordId& workspace, const RecordId& admin,
                     std::uint64_t now) {
  ds::objects::ArtifactEndpoint endpoint;
  endpoint.workspace_id = workspace;
  endpoint.name = "Local";
  endpoint.config.provider = "local";
  // The endpoint is stored first because the workspace needs the id this call returns. It can
  // already refer to the workspace, whose id the caller has fixed beforehand.
  auto made = db.store().create(endpoint);
  if (!made) return false;
  ds::objects::Workspace w;
  w.id = workspace;
  w.name = "Bench";
  w.members = {admin};
  w.active_artifact_endpoint_id = made->id;
  w.timestamp_created = w.timestamp_updated = now;
  ds::objects::Role role;
  role.name = "Admin";
  role.workspace_id = workspace;
  // The admin is listed in the workspace and also in this role, which holds all permissions, so
  // the uploads are made by a user who may do them.
  role.permissions = ds::routes::permissions::all_permissions_vec();
  role.members = {admin};
  // The role is created only if storing the workspace succeeded; either failure returns false.
  return db.store().create(w) && db.store().create(role);
}

}  // namespace

int main() {
  // The process id in the name keeps runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("olv-upload-chunk-bench-" + std::to_string(::getpid()));
  if (!bench::open_dashboard_store(dir)) return 1;
  const auto jwt_key = (*ds::objects::server_config())->jwt_key;
  const auto db = *ds::database::database();
  const std::uint64_t now = ds::utils::get_unix_time();
  ds::objects::User admin;
  admin.username = "admin";
  admin.email = "admin@example.com";
  admin.is_activated = true;
  auto created = db->store().create(admin);
  if (!created) return 1;
  // The id comes from the created record, not from the object passed in. The workspace, the role,
  // the upload starts and the token all refer to this same user.
  const RecordId user = *created->id;
  const RecordId workspace{"workspace", "bench"};
  // The artifact root lies inside the run's own directory, so the loop below can find and delete
  // each uploaded file by its object key.
  if (!local_workspace(*db, workspace, user, now) || !ds::artifacts::set_local_artifact_root(dir / "artifacts")) {
    std::fprintf(stderr, "could not set up the workspace\n");
    return 1;
  }

  pb::transport::ServerOptions options;
  // The server runs inside this process and so works with the store and artifact root set up
  // above. The limits are set explicitly because a message with an 8 MiB chunk is larger than the
  // 4 MiB that gRPC accepts by default.
  options.services.push_back(std::make_shared<pb::DashboardServer>(
      pb::DashboardServer(std::make_shared<ds::routes::OlvDashboardRoutes>())
          .with_decoding_limit(pb::kLocalDashboardMessageLimit)
          .with_encoding_limit(pb::kLocalDashboardMessageLimit)));
  auto listener = pb::transport::Listener::bind("127.0.0.1", 0);
  if (!listener) return 1;
  auto server = pb::transport::Server::start(std::move(*listener), std::move(options));
  if (!server) return 1;
  // Signed with the key from the server's own configuration and naming the admin; the one token is
  // used for all rounds.
  const std::string token = *ds::utils::sign_hs256({now, now, now + 3600, user.to_string()}, jwt_key);

  const fs::path peer_program = fs::read_symlink("/proc/self/exe").parent_path() / "olv_dashboard_grpc_cpp_echo_server";
  auto peer = start_peer(peer_program, dir / "peer-sink", dir / "peer.out");
  if (!peer) {
    std::fprintf(stderr, "the gRPC C++ peer did not start (%s)\n", peer_program.c_str());
    return 1;
  }
  double ours_best = 0, theirs_best = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts a new upload under its own file name, and the upload_id it returns ties
    // the chunks to it. This is a direct call outside the measured time, so only UploadChunk is
    // compared.
    pb::InitWorkspaceFileUploadObj init;
    init.workspace_id = workspace.key;
    init.filename = "upload-" + std::to_string(round) + ".bin";
    init.file_size = static_cast<std::uint64_t>(kChunk) * kChunks;
    auto started = ds::routes::init_workspace_file_upload(user, init);
    if (!started) {
      std::fprintf(stderr, "upload start: %s\n", started.error().message.c_str());
      return 1;
    }
    const double ours = upload((*server)->port(), token, started->upload_id);
    // Each side's file is deleted after its round and outside the timing, so the rounds do not
    // pile up 256 MiB apiece on the disk.
    fs::remove(dir / "artifacts" / started->object_key);
    const double theirs = upload(peer->second, "", "");
    fs::remove(dir / "peer-sink");
    std::printf("round %d: ours %4.0f MB/s, peer %4.0f MB/s\n", round + 1, ours, theirs);
    ours_best = std::max(ours_best, ours);
    theirs_best = std::max(theirs_best, theirs);
  }
  // 900 against 1,200 MB/s gives 0.75, which meets the target. Without a successful peer round the
  // share is 0 and the target is missed instead of dividing by zero.
  const double share = theirs_best > 0 ? ours_best / theirs_best : 0;
  std::printf("UploadChunk, 256 MiB in 8 MiB calls, best of %d rounds\n", kRounds);
  std::printf("%-46s %10.0f MB/s\n", "ours, local storage endpoint", ours_best);
  std::printf("%-46s %10.0f MB/s\n", "gRPC C++ peer appending to a file", theirs_best);
  // The unrounded share is compared, so 0.699 prints as 70 % and still reads NOT MET.
  std::printf("ours / peer: %.0f %% (target >= 70 %%): %s\n", share * 100, share >= 0.7 ? "met" : "NOT MET");

  (*server)->stop();
  fs::remove_all(dir);
  // Success needs one completed round on each side; missing the 70 % target does not change the
  // exit status.
  return ours_best > 0 && theirs_best > 0 ? 0 : 1;
}
