// The dashboard server under a busy team: olv-dashboard-dev under an address
// space limit of 6 GiB (`prlimit --as`), 200 clients on connections of their
// own sending mixed calls back to back for three phases of 60 s. The team
// shares one workspace of 10 administrators and 190 members; each member
// reads /shared through a group grant and writes its own folder through a
// user grant. A client lists the workspace or its folder, creates, renames and
// deletes folders, uploads and deletes small files, makes download links and
// reads its resources and account.
//
// Printed: per phase the calls, the failed calls, the listings' p50 and p99
// and the server's resident and virtual memory and threads at the phase's end;
// then its resident memory once the load ended (after the pool's idle
// workers retired), its ratio to the idle server's, and the loaded listing
// p99 against the same listings' p99 on the idle server (the peer run
// alongside, one call at a time). Then three clients ask the server's artifact file server for a
// 48 MiB file and never read, and a GET of a 5-byte file is timed.
// Targets: no crash, zero failed calls, resident memory after the load within
// 512 MiB, every phase's listing p99 under 1 s, the 5-byte GET within 1 s.
//
//   dashboard_load_bench [seconds per phase, default 60] [clients, default 200]
//                        [server binary, default this build's olv-dashboard-dev]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"
#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/transport/testing/h2_client.h"
#include "bench/dashboard_dev_server.h"
#include "platform/os/sigpipe.h"
#include "tools/testing/process.h"
#include "tools/testing/raw_http_client.h"

namespace {

namespace fs = std::filesystem;
namespace pb = olv_dashboard;
namespace ds = olv::dashboard_server;
using Clock = std::chrono::steady_clock;
using ds::database::RecordId;
using pb::transport::HeaderList;
using pb::transport::testing::H2Client;

// Clients 0 to 9 are administrators. Client number kAdmins is therefore the first plain member,
// which main relies on for its idle listings.
constexpr int kAdmins = 10;
constexpr int kSharedFiles = 100;
constexpr std::size_t kOwnEntries = 16;  // a client deletes its oldest entry past this many
constexpr int kPhases = 3;
// In KiB, the unit in which Linux reports VmRSS: 512 * 1024 = 524,288.
constexpr long kRssTargetKib = 512 * 1024;
// Kept as text because it is pasted into the prlimit option and printed as it stands.
constexpr const char* kAddressSpace = "6442450944";  // 6 GiB
constexpr const char* kWorkspace = "team";

// Ends the whole run with status 1. As it does not return, callers may use a result right after
// checking it.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "dashboard_load_bench: %s\n", message.c_str());
  std::exit(1);
}

// The same string is the record key, the username, the subject of the user's grant and the name
// that the token is signed for, so these must all come from here.
std::string user_key(int i) { return "load" + std::to_string(i); }

// The team as records in the store the server will open: users, the
// workspace, the administrators' role, the group everyone is in with its grant
// on /shared, and each client's folder with its user grant.
void fill_store(const fs::path& data_dir, int clients) {
  // Runs before the server is started, so the server finds the team complete when it opens the
  // store.
  auto db = bench::open_dev_store(data_dir);
  if (!db) die(db.error());
  auto tx = (*db)->begin();
  if (!tx) die("transaction: " + tx.error().message);
  const auto store = tx->store();
  const std::uint64_t now = ds::utils::get_unix_time();
  const RecordId workspace{"workspace", kWorkspace};
  const RecordId admin{"user", user_key(0)};
  // Turns a failed write into the end of the run. Since the commit is the last step, a team stored
  // in part is never committed.
  auto must = [](bool ok, const char* what) {
    if (!ok) die(std::string("cannot store ") + what);
  };
  ds::objects::Workspace w;
  w.id = workspace;
  w.name = "Team";
  w.timestamp_created = w.timestamp_updated = now;
  ds::objects::Role role;
  role.name = "Admin";
  role.workspace_id = workspace;
  role.permissions = ds::routes::permissions::all_permissions_vec();
  ds::objects::Group everyone;
  everyone.id = RecordId{"group", "everyone"};
  everyone.name = "Everyone";
  everyone.workspace_id = workspace;
  everyone.timestamp_created = everyone.timestamp_updated = now;
  // The workspace, the role and the group collect their members during this loop, so they can be
  // stored only after it.
  for (int i = 0; i < clients; ++i) {
    ds::objects::User u;
    u.id = RecordId{"user", user_key(i)};
    u.username = user_key(i);
    u.email = user_key(i) + "@example.com";
    u.is_activated = true;
    u.timestamp_created = u.timestamp_updated = now;
    must(store.create(u).has_value(), "a user");
    w.members.push_back(*u.id);
    everyone.members.push_back(*u.id);
    if (i < kAdmins) role.members.push_back(*u.id);
  }
  must(store.create(w).has_value(), "the workspace");
  must(store.create(role).has_value(), "the role");
  must(store.create(everyone).has_value(), "the group");

  // Answers the id of the new entry, which the caller passes as parent for entries below it. The
  // path is taken as given, so the caller has to keep it in step with parent and name.
  auto add_entry = [&](const std::optional<RecordId>& parent, const std::string& path, const std::string& name,
                       const char* kind) {
    ds::objects::WorkspaceFile f;
    f.workspace_id = workspace;
    f.parent_id = parent;
    f.path = path;
    f.name = name;
    f.kind = kind;
    f.owner_user_id = admin;
    f.timestamp_created = f.timestamp_updated = now;
    // These files are rows for the listings to return. They have no artifact_id, and the clients
    // make download links only for files they uploaded themselves.
    if (std::string(kind) == "file") {
      f.content_type = "text/plain";
      f.file_size = 1000;
    }
    auto created = store.create(f);
    must(created.has_value(), "a workspace entry");
    return created->id;
  };
  // The subject is a bare key without its table name; the type says whether it names a user or a
  // group.
  auto add_grant = [&](ds::objects::FilesystemSandboxSubjectType type, const std::string& subject,
                       const std::string& prefix, ds::objects::FilesystemSandboxAccess access) {
    ds::objects::FilesystemSandboxGrant g;
    g.workspace_id = workspace;
    g.subject_type = type;
    g.subject_id = subject;
    g.path_prefix = prefix;
    g.access = access;
    g.created_by_user_id = admin;
    g.timestamp_created = g.timestamp_updated = now;
    must(store.create(g).has_value(), "a grant");
  };
  const auto shared = add_entry(std::nullopt, "/shared", "shared", "folder");
  for (int f = 0; f < kSharedFiles; ++f) {
    add_entry(shared, "/shared/notes-" + std::to_string(f) + ".txt", "notes-" + std::to_string(f) + ".txt", "file");
  }
  add_grant(ds::objects::FilesystemSandboxSubjectType::Group, "everyone", "/shared",
            ds::objects::FilesystemSandboxAccess::Read);
  // Client 12 gets the folder /c12 and a read-write grant on it. client_loop builds the same path
  // from its number, so the two must change together.
  for (int i = 0; i < clients; ++i) {
    add_entry(std::nullopt, "/c" + std::to_string(i), "c" + std::to_string(i), "folder");
    add_grant(ds::objects::FilesystemSandboxSubjectType::User, user_key(i), "/c" + std::to_string(i),
              ds::objects::FilesystemSandboxAccess::ReadWrite);
  }
  if (!tx->commit()) die("cannot commit the team");
}

using bench::Outcome;

// A token and a connection of its own, which makes one simulated user. A connection that could not
// be made leaves client_ null, and the object can still be used: its calls then answer with a
// failure.
class Caller {
 public:
  Caller(std::uint16_t port, std::string token) : token_(std::move(token)) {
    auto connected = H2Client::connect(port);
    if (connected) client_ = std::move(*connected);
  }
  // False both when the connection was never made and when it has closed since.
  bool connected() const { return client_ && !client_->closed(); }

  template <class Message>
  Outcome call(std::string_view operation, const Message& request) {
    // Answering a failed Outcome lets the caller count the missing connection like any other
    // failed call.
    if (!client_) return Outcome{false, {}, "no connection"};
    return bench::call(*client_, operation, request, token_);
  }

 private:
  std::string token_;
  std::unique_ptr<H2Client> client_;
};

// An empty token is how the helper reports that signing failed. Stopping here keeps that from
// showing up later as a mass of refused calls.
std::string token_for(int i, const std::string& jwt_key) {
  std::string token = bench::token_for(user_key(i), jwt_key);
  if (token.empty()) die("cannot sign a token");
  return token;
}

// Serves twice: as the private tally of one client and as the sum over the clients. listing_ms
// holds the times of successful listings alone, while calls and failures count calls of each kind.
struct PhaseFigures {
  std::vector<double> listing_ms;
  long calls = 0;
  long failures = 0;
};

// What main and the client threads have in common. The mutex guards phases and failure_samples,
// which the clients write at their end; main reads them without it after joining the threads.
// phase and stop are atomic because they are read during the load.
struct Shared {
  std::mutex mutex;
  std::vector<PhaseFigures> phases = std::vector<PhaseFigures>(kPhases);
  std::vector<std::string> failure_samples;
  std::atomic<int> phase{0};
  std::atomic<bool> stop{false};
};

// One client: back-to-back calls of the mix until told to stop.
void client_loop(int i, std::uint16_t port, const std::string& token, Shared& shared) {
  // Connects inside the client's own thread, so the clients do not wait for each other to connect.
  Caller c(port, token);
  // The seed depends on the client number alone, so a client draws the same numbers in each run,
  // and different clients follow different sequences. Client 2 starts from 2 * 7919 + 1 = 15,839.
  std::mt19937 rng(static_cast<unsigned>(i) * 7919u + 1);
  const std::string folder = "/c" + std::to_string(i);
  std::string folder_id;
  // One thing the client has created and not yet deleted. The id stays empty for uploaded files,
  // which are addressed by path.
  struct Entry {
    std::string path;
    std::string id;  // folders: for renames
    bool file = false;
  };
  // Ordered by age: new entries go to the back and deletions take the front.
  std::vector<Entry> own;
  // Tallied privately and merged at the end, so that the clients never wait for the shared mutex
  // between calls.
  std::vector<PhaseFigures> local(kPhases);
  std::vector<std::string> samples;
  long counter = 0;
  // Each outcome passes through here, which is what makes the counts complete. A call belongs to
  // the phase in which it ended, not the one in which it began. The first three failure texts are
  // kept as samples.
  auto note = [&](const Outcome& o) {
    auto& figures = local[std::min(shared.phase.load(), kPhases - 1)];
    ++figures.calls;
    if (!o.ok) {
      ++figures.failures;
      if (samples.size() < 3) samples.push_back(o.failure);
    }
    return o.ok;
  };
  // The time is taken before the outcome is recorded, and only a successful listing adds it, so a
  // quick refusal cannot improve the percentiles.
  auto timed_listing = [&](auto operation, const auto& request) {
    const auto began = Clock::now();
    const Outcome o = c.call(operation, request);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    if (note(o)) local[std::min(shared.phase.load(), kPhases - 1)].listing_ms.push_back(ms);
  };
  {
    // The store was filled with ids that the client does not know, so it looks up its own folder
    // by path. The id is the parent for the folders and files it creates below.
    const Outcome o = c.call("ListDir", pb::ListDirObj{kWorkspace, "/", false, {}});
    if (note(o)) {
      if (auto reply = pb::ListWorkspaceFilesReply::decode(o.reply)) {
        for (const auto& f : reply->files) {
          if (f.path == folder) folder_id = f.id;
        }
      }
    }
  }
  while (!shared.stop.load()) {
    // A number from 0 to 99, compared with rising bounds, so the difference between two bounds is
    // a share in percent. Listings of the workspace get 30, listings of the own folder 10, new
    // folders 15, uploads 10, deletions 10, renames 5, download links 5, resources 10 and the
    // account the remaining 5.
    const int pick = static_cast<int>(rng() % 100);
    if (!c.connected()) {
      note(Outcome{false, {}, "connection lost"});
      // A client does not reconnect. It records one failure and leaves the loop, and its tallies
      // are still merged below.
      break;
    }
    if (pick < 30) {
      timed_listing("ListWorkspaceFiles", pb::ListWorkspaceFilesObj{kWorkspace, {}, {}, false, {}, false});
    } else if (pick < 40) {
      timed_listing("ListDir", pb::ListDirObj{kWorkspace, folder, false, {}});
    } else if (pick < 55 || own.size() < 2) {
      // Also reached by any higher pick while the client has fewer than two entries: a pick of 70
      // with one entry creates a folder instead of deleting. So the deletion branch always finds a
      // front element. The counter goes up with each name, even if the call fails, so names are
      // not used twice.
      const std::string name = "f" + std::to_string(counter++);
      pb::CreateWorkspaceFolderObj request;
      request.workspace_id = kWorkspace;
      request.parent_id = folder_id;
      request.name = name;
      const Outcome o = c.call("CreateWorkspaceFolder", request);
      if (note(o)) {
        auto reply = pb::ObjectAddedReply::decode(o.reply);
        // A reply that cannot be decoded leaves the id empty. The entry can still be deleted by
        // its path, and the rename branch passes over it.
        own.push_back({folder + "/" + name, reply ? reply->created_id : "", false});
      }
    } else if (pick < 65) {
      const std::string name = "u" + std::to_string(counter++) + ".txt";
      pb::InitWorkspaceFileUploadObj request;
      request.filename = name;
      // The announced size has to match the single chunk sent below.
      request.file_size = 4096;
      request.workspace_id = kWorkspace;
      request.parent_id = folder_id;
      request.content_type = "text/plain";
      const Outcome o = c.call("InitWorkspaceFileUpload", request);
      if (note(o)) {
        auto reply = pb::InitUploadReply::decode(o.reply);
        pb::UploadChunkObj chunk;
        chunk.upload_id = reply ? reply->upload_id : "";
        chunk.chunk_data.assign(4096, static_cast<std::uint8_t>('a' + i % 26));
        // An upload counts as two calls, the start and the chunk. The file joins own only once its
        // data was accepted, since later calls expect it to exist.
        if (note(c.call("UploadChunk", chunk))) own.push_back({folder + "/" + name, "", true});
      }
    } else if (pick < 75) {
      auto oldest = own.front();
      // Removed from the list before the call, so a failed deletion is counted once and not tried
      // again.
      own.erase(own.begin());
      pb::DeleteFileObj request;
      request.workspace_id = kWorkspace;
      request.path = oldest.path;
      note(c.call("DeleteFile", request));
    } else if (pick < 80) {
      // Searches from the back for the newest folder whose id is known. When there is none, the
      // turn ends without a call and a new number is drawn.
      auto it = std::find_if(own.rbegin(), own.rend(), [](const Entry& e) { return !e.file && !e.id.empty(); });
      if (it == own.rend()) continue;
      const std::string name = "r" + std::to_string(counter++);
      if (note(c.call("RenameWorkspaceFile", pb::RenameWorkspaceFileObj{kWorkspace, it->id, name}))) {
        // The path changes only after the server has accepted the new name, so a later deletion
        // names the path that exists. The entry keeps its place in the age order.
        it->path = folder + "/" + name;
      }
    } else if (pick < 85) {
      // Download links are asked for files alone; the newest upload is taken.
      auto it = std::find_if(own.rbegin(), own.rend(), [](const Entry& e) { return e.file; });
      if (it == own.rend()) continue;
      pb::CreateFileDownloadLinkObj request;
      request.workspace_id = kWorkspace;
      request.path = it->path;
      note(c.call("CreateFileDownloadLink", request));
    } else if (pick < 95) {
      note(c.call("GetAvailableResources", pb::GetAvailableResourcesObj{}));
    } else {
      note(c.call("GetUserInfo", pb::GetUserInfoObj{}));
    }
    // Keeps the client's folder from growing with the length of the run. A turn adds at most one
    // entry, so going from 17 back to 16 takes one deletion. These deletions come on top of the
    // shares drawn above and are counted as well.
    while (own.size() > kOwnEntries) {
      pb::DeleteFileObj request;
      request.workspace_id = kWorkspace;
      request.path = own.front().path;
      own.erase(own.begin());
      note(c.call("DeleteFile", request));
    }
  }
  // Taken once per client, after its last call, so merging does not disturb its own measurements.
  std::lock_guard lock(shared.mutex);
  for (int p = 0; p < kPhases; ++p) {
    auto& into = shared.phases[p];
    into.listing_ms.insert(into.listing_ms.end(), local[p].listing_ms.begin(), local[p].listing_ms.end());
    into.calls += local[p].calls;
    into.failures += local[p].failures;
  }
  for (auto& s : samples) {
    // Ten texts at most for the whole run, so a broad failure does not flood the report.
    if (shared.failure_samples.size() < 10) shared.failure_samples.push_back(std::move(s));
  }
}

using bench::percentile;
using bench::proc_field;

// Uploads `size` bytes of `fill` as the top-level file `name`, in chunks of
// 4 MiB, and answers the path part of its download link.
std::string upload_file(Caller& admin, const std::string& name, std::size_t size, std::uint8_t fill) {
  // No parent_id is set, which puts the file at the top level and gives it the path used for the
  // link below.
  pb::InitWorkspaceFileUploadObj init;
  init.filename = name;
  init.file_size = size;
  init.workspace_id = kWorkspace;
  const Outcome started = admin.call("InitWorkspaceFileUpload", init);
  if (!started.ok) die("upload of " + name + ": " + started.failure);
  auto reply = pb::InitUploadReply::decode(started.reply);
  if (!reply) die("upload of " + name + ": unreadable reply");
  constexpr std::size_t kChunk = 4 * 1024 * 1024;
  std::uint32_t index = 0;
  // 48 MiB takes 12 chunks, the last at offset 44 MiB. Index and offset advance together, and the
  // loop ends when the announced size has been sent.
  for (std::size_t offset = 0; offset < size; offset += kChunk, ++index) {
    pb::UploadChunkObj chunk;
    chunk.upload_id = reply->upload_id;
    // The last chunk carries what is left: a 5-byte file is one chunk of 5 bytes.
    chunk.chunk_data.assign(std::min(kChunk, size - offset), fill);
    chunk.chunk_index = index;
    chunk.offset = offset;
    const Outcome sent = admin.call("UploadChunk", chunk);
    if (!sent.ok) die("chunk of " + name + ": " + sent.failure);
  }
  pb::CreateFileDownloadLinkObj link;
  link.workspace_id = kWorkspace;
  link.path = "/" + name;
  const Outcome made = admin.call("CreateFileDownloadLink", link);
  if (!made.ok) die("download link of " + name + ": " + made.failure);
  auto url = pb::CreateArtifactDownloadLinkReply::decode(made.reply);
  if (!url) die("download link of " + name + ": unreadable reply");
  return url->download_url;
}

// The slowest of `rounds` GETs of a 5-byte file, each on a new connection,
// while three clients hold a 48 MiB download they never read; negative when
// one did not answer with the file.
double small_get_beside_silent_clients(Caller& admin, int rounds) {
  const std::string large = upload_file(admin, "large.bin", 48u * 1024 * 1024, 'x');
  const std::string small = upload_file(admin, "five.bin", 5, 'y');
  // The link is a full URL, but the request line needs the path. The search starts behind the
  // double slash, so it finds the first slash after host and port; a URL without one gives "/".
  const auto target = [](const std::string& url) {
    const auto slash = url.find('/', url.find("//") + 2);
    return slash == std::string::npos ? std::string("/") : url.substr(slash);
  };
  // Both links come from the same server, so the port of the large one also serves the small GETs.
  const std::uint16_t port = olv::test::port_of(large);
  // Keeps the three connections open until the function returns. If the clients were destroyed
  // earlier, the timed GETs would run with no stalled download beside them.
  std::vector<std::unique_ptr<olv::test::RawHttpClient>> held;
  for (int i = 0; i < 3; ++i) {
    auto client = std::make_unique<olv::test::RawHttpClient>(port);
    // With a small receive buffer the client's side takes in little of the 48 MiB, so the server
    // soon has data that it cannot send on.
    client->shrink_receive_buffer();
    // Waiting for the response head makes sure that the download has begun before the timing
    // starts. The body is left unread.
    if (!client->send("GET " + target(large) + " HTTP/1.1\r\nHost: x\r\n\r\n") || !client->head()) return -1;
    held.push_back(std::move(client));
  }
  double slowest = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto began = Clock::now();
    // Built after the clock is started, so connecting is part of the figure. That matters here,
    // because a server with its workers held up may be slow to take on a new connection.
    olv::test::RawHttpClient client(port, std::chrono::seconds(120));
    if (!client.send("GET " + target(small) + " HTTP/1.1\r\nHost: x\r\n\r\n")) return -1;
    auto reply = client.receive();
    // The body must be the five bytes that were uploaded, so a quick error page does not pass as a
    // fast answer.
    if (!reply || reply->body != "yyyyy") return -1;
    slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  return slowest;
}

}  // namespace

// Fills the store, starts the server under its limit, measures it idle, then loaded, then beside
// silent clients, and stops it. The order matters: idle figures must come before the client
// threads, and the memory reading after the load must come before the large upload.
int main(int argc, char** argv) {
  // Writing to a connection whose other end is gone would otherwise kill this process with
  // SIGPIPE. If the server dies under load, the calls should fail and be counted instead.
  olv::os::ignore_sigpipe();
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::string binary = argc > 3 ? argv[3] : OLV_DASHBOARD_DEV;
  // atoi gives 0 for text that is not a number, which this check turns away too. More than 10
  // clients are needed because user number kAdmins must exist as a plain member.
  if (seconds <= 0 || clients <= kAdmins) die("usage: dashboard_load_bench [seconds per phase] [clients > 10]");
  auto run = bench::make_dev_data(OLV_BENCH_TMP, "dashboard-load");
  if (!run) die(run.error());
  const fs::path& data = run->data;
  const std::string& jwt_key = run->jwt_key;
  fill_store(data, clients);

  const fs::path log = run->log();
  // prlimit sets the limit and then replaces itself with the server, so the pid read below is that
  // of the server and its memory figures are not those of a wrapper. The "--" ends the options of
  // prlimit.
  auto started = bench::start_dashboard_dev({"prlimit", std::string("--as=") + kAddressSpace, "--"}, binary, data,
                                            run->key_file, log);
  if (!started) die(started.error());
  // Points into started, which therefore has to stay in place until the end of main.
  olv::test::Process* server = &started->process;
  const std::uint16_t port = started->port;
  const pid_t pid = server->pid();

  Caller admin(port, token_for(0, jwt_key));
  {
    // Uploads need an active place to store their data, so this comes before the first of them.
    pb::CreateArtifactEndpointObj endpoint;
    endpoint.workspace_id = kWorkspace;
    endpoint.name = "Local storage";
    endpoint.provider = "local";
    endpoint.key_prefix = "artifacts";
    endpoint.set_active = true;
    const Outcome o = admin.call("CreateArtifactEndpoint", endpoint);
    if (!o.ok) die("artifact endpoint: " + o.failure);
  }

  // The peer: the same listings, an administrator's and a member's, one at a
  // time on the idle server.
  std::vector<double> idle_ms;
  // User 0 is an administrator and user 10 the first plain member, so both ways of working out
  // access are in the idle figures.
  for (int who : {0, kAdmins}) {
    Caller caller(port, token_for(who, jwt_key));
    for (int n = 0; n < 33; ++n) {
      const auto began = Clock::now();
      const Outcome o = caller.call("ListWorkspaceFiles", pb::ListWorkspaceFilesObj{kWorkspace, {}, {}, false, {}, false});
      if (!o.ok) die("idle listing: " + o.failure);
      // The first three listings of each caller warm up the server; the other 30 count, which
      // makes 60 figures for the two.
      if (n >= 3) idle_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
  }
  // Read after the idle listings and before the clients start, so it shows a server that has
  // already worked a little.
  const long idle_rss = proc_field(pid, "VmRSS");

  Shared shared;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    // The thread keeps its own copy of the token, so the reference parameter of client_loop stays
    // valid. shared is passed by std::ref because the clients must all work on the one object,
    // which outlives them as they are joined below.
    threads.emplace_back(client_loop, i, port, token_for(i, jwt_key), std::ref(shared));
  }
  struct Sample {
    long rss = 0, vm = 0, threads = 0;
  };
  std::vector<Sample> samples;
  bool crashed = false;
  for (int p = 0; p < kPhases; ++p) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Sampled before the phase number moves on, so the memory figures belong to the phase that is
    // just ending.
    samples.push_back({proc_field(pid, "VmRSS"), proc_field(pid, "VmSize"), proc_field(pid, "Threads")});
    // poll() holds a value once the process has ended. It is remembered here so that the later
    // steps do not talk to a server that is gone.
    if (server->poll()) crashed = true;
    if (p + 1 < kPhases) shared.phase.store(p + 1);
  }
  shared.stop.store(true);
  // Each client finishes the turn it is in, and calls that end now still count in the last phase.
  // After the joins nothing writes to shared any more, so the report reads it without the lock.
  for (auto& t : threads) t.join();
  // Idle workers retire 10 s after their last task.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  const Sample after{proc_field(pid, "VmRSS"), proc_field(pid, "VmSize"), proc_field(pid, "Threads")};
  if (server->poll()) crashed = true;

  std::printf("Dashboard server under load: %d clients (%d administrators), %d phases of %d s, "
              "address space limit %s bytes\n",
              clients, kAdmins, kPhases, seconds, kAddressSpace);
  std::printf("%-8s %9s %9s %12s %12s %10s %10s %8s\n", "phase", "calls", "failed", "list p50 ms", "list p99 ms",
              "RSS MiB", "VM MiB", "threads");
  long failures = 0;
  bool p99_met = true;
  for (int p = 0; p < kPhases; ++p) {
    const auto& f = shared.phases[p];
    const double p99 = percentile(f.listing_ms, 0.99);
    std::printf("%-8d %9ld %9ld %12.1f %12.1f %10.0f %10.0f %8ld\n", p + 1, f.calls, f.failures,
                percentile(f.listing_ms, 0.5), p99, samples[p].rss / 1024.0, samples[p].vm / 1024.0,
                samples[p].threads);
    failures += f.failures;
    // A phase in which no listing succeeded has no p99 to judge, so it counts as missed.
    p99_met = p99_met && p99 < 1000 && !f.listing_ms.empty();
  }
  for (const auto& s : shared.failure_samples) std::printf("  failed: %s\n", s.c_str());
  const double idle_p99 = percentile(idle_ms, 0.99);
  // Names the phases one by one, so this has to change together with kPhases.
  const double worst_p99 = std::max({percentile(shared.phases[0].listing_ms, 0.99),
                                     percentile(shared.phases[1].listing_ms, 0.99),
                                     percentile(shared.phases[2].listing_ms, 0.99)});
  std::printf("after the load: RSS %.0f MiB (%.2fx the idle server's %.0f MiB), VM %.0f MiB, %ld threads\n",
              after.rss / 1024.0, idle_rss > 0 ? double(after.rss) / double(idle_rss) : 0.0, idle_rss / 1024.0,
              after.vm / 1024.0, after.threads);
  std::printf("listings on the idle server: p99 %.1f ms; worst loaded p99 %.1f ms (%.1fx)\n", idle_p99, worst_p99,
              idle_p99 > 0 ? worst_p99 / idle_p99 : 0.0);
  // After a crash there is no process left whose memory could be judged, so the target counts as
  // missed.
  const bool rss_met = !crashed && after.rss <= kRssTargetKib;
  std::printf("no crash: %s; zero failed calls: %s; RSS after the load within 512 MiB: %s; "
              "listing p99 under 1 s: %s\n",
              crashed ? "NOT MET" : "met", failures == 0 ? "met" : "NOT MET", rss_met ? "met" : "NOT MET",
              p99_met ? "met" : "NOT MET");
  const double small_ms = crashed ? -1 : small_get_beside_silent_clients(admin, 20);
  // The value -1 stands for a crashed server or a GET that did not bring the file, and must not
  // pass as a time below the limit.
  const bool small_met = small_ms >= 0 && small_ms <= 1000;
  std::printf("with 3 silent clients holding a 48 MiB download, a 5-byte GET: %.1f ms at worst of 20 "
              "(target within 1000): %s\n",
              small_ms, small_met ? "met" : "NOT MET");
  // A crashed server has its exit status already. Otherwise it is asked to stop and given 30 s,
  // and a status other than 0 fails the run too.
  const int status = crashed ? *server->poll() : server->stop(std::chrono::seconds(30));
  if (status != 0) {
    std::printf("olv-dashboard-dev ended with status %d; the end of its log:\n", status);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Prints the last five lines: a log of 8 lines starts at index 3, and a log of five or fewer
    // is printed from its beginning.
    for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i) {
      std::printf("  %s\n", lines[i].c_str());
    }
  }
  // Status 0 requires that each target was met and that the server ended cleanly, so a script can
  // rely on it without reading the report.
  return !crashed && failures == 0 && rss_met && p99_met && small_met && status == 0 ? 0 : 1;
}
