/*
 * Runs the server toolchain against a local HTTP server and temporary folders, and compares
 * outcomes, files, stored state, request counts and error texts. Most tests create a
 * ToolchainHome, register an archive on a TestServer, build a chain pinned to a digest and call
 * run(). Results come on two levels: the outer expected fails when the run could not go ahead, for
 * example on a foreign folder or a cancelled wait, while outcome->error carries a failed download
 * or build. Tests that need cmake put a script of that name first on PATH and restore PATH after
 * the calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <map>
#include <thread>

#include "olv-model-server/src/server/toolchain/builder.h"
#include "olv-model-server/src/server/toolchain/cmake.h"
#include "olv-model-server/src/server/toolchain/recipe.h"
#include "olv-model-server/src/server/toolchain/state.h"
#include "olv-model-server/src/server/toolchain/zip.h"
#include "olv-model-server/tests/archive_fixture.h"
#include "tools/testing/log_capture.h"
#include "olv-model-server/tests/toolchain_support.h"
#include "platform/http/testing/server.h"
#include "tools/testing/process.h"

namespace {

using namespace olv::model_server;
using namespace olv::model_server::testing;
using olv::test::LogCapture;
using olv::http::testing::Reply;
using olv::http::testing::ServerRequest;
using olv::http::testing::TestServer;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTag = "t1";
// Folder name below the install folder and stem of the state file. It holds the tag and the
// backend, so chains that share both also share folder, state and lock, whatever their mode or
// pin.
constexpr const char* kName = "llama_cpp_t1_CPU";
const std::string kAssetPath = "/releases/download/t1/llama-t1-bin-linux-x86_64.tar.gz";
constexpr const char* kRecipeLog = "olv_model_server::server::toolchain::recipe";
constexpr const char* kZipLog = "olv_model_server::server::toolchain::zip";

// The release archive as the repository publishes it: a top folder with the
// executable and a library beside it.
std::string release_archive() {
  // The executable is packed with mode 0700, but the install test expects 0755 on disk. The
  // installer therefore has to set the mode itself; copying it from the archive would fail that
  // test.
  return make_archive(ArchiveKind::tar_gz, {
                                               {"llama-t1/", "", 0755, Entry::Type::folder},
                                               {"llama-t1/llama-server", "#!/bin/sh\necho fake\n", 0700},
                                               {"llama-t1/libggml.so", "lib", 0644},
                                           });
}

// Throws when the builder refuses a value, so the test ends there instead of dereferencing a
// failed expected. An empty pin does pass the builder; it is the run that turns it down. The
// server's own address as repo_url keeps the downloads local.
ServerToolChain install_only(const TestServer& server, const std::string& pin, std::uint8_t fail_limit = 3) {
  auto chain = ServerToolChain::builder()
                   .repo_url(server.base_url())
                   .repo_tag(kTag)
                   .mode(BuildInstallMode::InstallOnly)
                   .fail_limit(fail_limit)
                   .prebuilt_sha256(pin)
                   .build();
  if (!chain) throw std::runtime_error(chain.error().to_string());
  return *chain;
}

// Reads the file with Python's tomllib, a parser independent of the toolchain's own. Sorted keys
// give the JSON a fixed order, so it can be compared with a literal, and print adds the newline at
// its end. A failure comes back as text and so shows up in the failed comparison.
std::string python_toml(const fs::path& file) {
  auto result = olv::test::run_command(
      {.argv = {"/usr/bin/python3", "-c",
                "import sys, tomllib, json; print(json.dumps(tomllib.load(open(sys.argv[1], 'rb')), sort_keys=True))",
                file.string()}});
  if (!result || result->exit_code != 0) return "python failed: " + (result ? result->output : result.error());
  return result->output;
}

// The request count tells the fast path from an install: 1 after the first run, still 1 after the
// second, and 2 once the executable has been deleted and fetched again.
TEST(ToolchainRun, InstallsOnceThenTakesTheFastPath) {
  ToolchainHome home("toolchain-install");
  TestServer server;
  std::string archive = release_archive();
  server.on("GET", kAssetPath, [&](const ServerRequest&) { return Reply::text(archive, 200, "application/gzip"); });
  auto chain = install_only(server, sha256_hex(archive));

  auto first = chain.run();
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  ASSERT_FALSE(first->error) << first->error->to_string();
  // The outcome holds resolved paths, so the expected path is resolved as well. canonical throws
  // for a missing path, which is why this comes after the run that creates the folder.
  fs::path bin = fs::canonical(home.install_dir()) / kName / "bin";
  EXPECT_EQ(first->binary_path, bin / "llama-server");
  EXPECT_EQ(first->executable_name, "llama-server");
  EXPECT_EQ(first->status, BuildInstallStatus::Installed);
  EXPECT_EQ(first->compute_backend, ComputeBackend::Cpu);
  EXPECT_TRUE(fs::exists(bin / "libggml.so"));  // what came beside the executable stays beside it
  struct stat st {};
  ::stat((bin / "llama-server").c_str(), &st);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so the check fails if
  // one of those is set too.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The working folder itself stays after an install, but nothing downloaded or unpacked may be
  // left in it.
  EXPECT_TRUE(fs::is_empty(fs::canonical(home.install_dir()) / kName / "working_dir"));
  // The state records the folder as its own: only such a folder is cleared.
  EXPECT_EQ(python_toml(home.state_file(kName)),
            "{\"actual_build_args\": [], \"compute_backend\": \"Cpu\", \"fail_count\": 0, \"repo_tag\": \"t1\", "
            "\"status\": \"Installed\", \"toolchain_dir\": \"" + (fs::canonical(home.install_dir()) / kName).string() +
                "\"}\n");

  // Taken before the second run: an equal time afterwards shows that the fast path did not rewrite
  // the state file.
  auto mtime = fs::last_write_time(home.state_file(kName));
  auto second = chain.run();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->binary_path, first->binary_path);
  EXPECT_EQ(second->executable_name, "llama-server");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(fs::last_write_time(home.state_file(kName)), mtime);

  // A lost executable is installed again.
  fs::remove(bin / "llama-server");
  auto third = chain.run();
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->error);
  EXPECT_EQ(server.requests().size(), 2u);
}

// Every file below a folder with its content, to show it was left as it was.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Folders map to an empty string, so an added or removed folder changes the map as well. Modes
    // and times are not part of the comparison.
    out[fs::relative(entry.path(), dir).string()] = entry.is_regular_file() ? read_file(entry.path()) : "";
  }
  return out;
}

// Folders the state file does not know (another HOME, another
// LLAMA_CPP_INSTALL_DIR): a working server in them is taken as installed,
// anything else is left exactly as it is and named in the error.
TEST(ToolchainRun, FoldersTheStateDoesNotKnowAreAdoptedOrLeftAlone) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // below the toolchain folder
    const char* state;                         // the state file's text
    bool adopted;
    const char* reason;  // in the error when not adopted
  };
  const Case cases[] = {
      {"working, empty state file", {{"bin/llama-server", "#!/bin/sh\necho 'version: 7'\n"}, {"bin/lib.so", "l"}}, "",
       true, ""},
      {"working, state of another folder",
       {{"bin/llama-server", "#!/bin/sh\necho 'version: 7'\n"}},
       "status = \"NotBuiltOrInstalled\"\nactual_build_args = []\nfail_count = 2\n"
       "toolchain_dir = \"/elsewhere/llama_cpp_t1_CPU\"\n",
       true, ""},
      {"server that fails", {{"bin/llama-server", "#!/bin/sh\nexit 3\n"}}, "", false,
       "(`llama-server --version` ended with exit status: 3)"},
      {"no server", {{"bin/README", "notes"}}, "", false, "(there is none)"},
      {"only a working folder", {{"working_dir/src/main.c", "int main;"}}, "", false, "(there is none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolchainHome home("toolchain-foreign");
    const fs::path folder = home.install_dir() / kName;
    // Both folders exist before the first listing, so a run that creates them if missing causes no
    // difference. The bin folder is also needed for the canonical call below, which throws if it
    // is absent.
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "working_dir");
    // Mode 0755 matters for the scripts: a server is judged by running it with --version, which
    // needs the execute bit.
    for (const auto& [file, content] : c.files) write_file(folder / file, content, 0755);
    const std::string state = c.state;
    write_file(home.state_file(kName), state);
    const auto before = listing(folder);
    TestServer server;

    // The pin has the right form but belongs to nothing the server offers, and no route is
    // registered. A run that tried to download would show up in the request list.
    auto outcome = install_only(server, sha256_hex("x")).run();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(listing(folder), before);
    const fs::path bin = fs::canonical(folder / "bin");
    if (c.adopted) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
      EXPECT_FALSE(outcome->error);
      EXPECT_EQ(outcome->binary_path, bin / "llama-server");
      EXPECT_EQ(outcome->status, BuildInstallStatus::Installed);
      // Known as installed from now on, but still not the toolchain's own.
      auto stored = ToolchainState::from_toml(read_file(home.state_file(kName)));
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->status, BuildInstallStatus::Installed);
      // The second case starts with a stored count of 2, so adoption has to reset the count and
      // not just change the status.
      EXPECT_EQ(stored->fail_count, 0);
      // Adoption must not enter this folder as toolchain_dir, because a recorded folder counts as
      // the toolchain's own and may be cleared after repeated failures.
      EXPECT_NE(stored->toolchain_dir, fs::canonical(folder).string());
      // A newly built chain has only the state file to go by, so this shows that the adoption was
      // stored and not merely returned.
      auto again = install_only(server, sha256_hex("x")).run();
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->binary_path, bin / "llama-server");
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().to_string(),
                "invalid toolchain folder: no working llama-server in '" + bin.string() + "' " + c.reason +
                    "; the toolchain did not make '" + fs::canonical(folder).string() +
                    "' and leaves it as it is. The set-up (make setup, with the same LLAMA_CPP_INSTALL_DIR) builds "
                    "the server there");
      // An empty state file is the default one; anything else stays as it was.
      EXPECT_EQ(read_file(home.state_file(kName)),
                state.empty() ? "status = \"NotBuiltOrInstalled\"\nactual_build_args = []\nfail_count = 0\n" : state);
    }
  }
}

// This build may carry no pinned digest: on empty folders nothing can be
// fetched, and the error says where the server belongs and what puts it
// there. The folders stay (they are empty and the toolchain's own now).
TEST(ToolchainRun, WithoutAPinTheErrorNamesTheFolderAndTheSetUp) {
  ToolchainHome home("toolchain-no-pin");
  TestServer server;
  // The empty pin gets through the builder. The refusal comes from the run and lands in
  // outcome->error, so the outer expected still holds a value.
  auto outcome = install_only(server, "").run();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->error);
  const fs::path folder = fs::canonical(home.install_dir()) / kName;
  EXPECT_EQ(outcome->error->to_string(),
            "download failed: no pinned SHA-256 for " + server.url(kAssetPath) +
                "; refusing to download it; no llama-server in '" + (folder / "bin").string() +
                "'. The set-up (make setup, with the same LLAMA_CPP_INSTALL_DIR) builds the server there");
  EXPECT_TRUE(server.requests().empty());
  auto stored = ToolchainState::from_toml(read_file(home.state_file(kName)));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->toolchain_dir, folder.string());
  // The refusal counts as a failed attempt although no request was sent, so it moves the toolchain
  // towards the purge like a failed download does.
  EXPECT_EQ(stored->fail_count, 1);
}

TEST(ToolchainRun, RetriesNotFoundWithPauses) {
  ToolchainHome home("toolchain-retry");
  LogCapture log({kZipLog});
  TestServer server;
  std::string archive = release_archive();
  // Atomic because the handler answers while the test thread is blocked inside run(), and so works
  // on another thread.
  std::atomic<int> calls = 0;
  server.on("GET", kAssetPath, [&](const ServerRequest&) {
    // Calls 1 and 2 get a 404 and call 3 the archive, so the success falls on the last of the
    // three attempts.
    return ++calls <= 2 ? Reply::text("missing", 404) : Reply::text(archive);
  });
  auto started = std::chrono::steady_clock::now();
  auto outcome = install_only(server, sha256_hex(archive)).run();
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->error) << outcome->error->to_string();
  EXPECT_GE(took, 6s);  // 2 s after the first attempt, 4 s after the second
  // The lower bound proves that both pauses took place, 2 s + 4 s = 6 s. The upper one leaves 3 s
  // for the requests and the install themselves.
  EXPECT_LT(took, 9s);
  std::string url = server.url(kAssetPath);
  // ElementsAre demands exactly these two texts in this order, so the successful third attempt
  // must not add a message of its own to this log.
  EXPECT_THAT(log.texts(), ::testing::ElementsAre("Request error " + url + ": status code 404 (attempt 1/3)",
                                                  "Request error " + url + ": status code 404 (attempt 2/3)"));
}

TEST(ToolchainRun, ThreeNotFoundGiveTheDownloadError) {
  ToolchainHome home("toolchain-404");
  TestServer server;
  // No route is registered, so the test server itself answers each attempt with 404. The pin is
  // never compared because no archive arrives.
  auto outcome = install_only(server, sha256_hex("x")).run();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->error);
  std::string url = server.url(kAssetPath);
  std::string text = "download failed: Failed to download " + url + " after 3 attempts:\n";
  for (int n = 1; n <= 3; ++n) {
    // The error joins one line per attempt. The newline stands between lines only, so attempt 3
    // ends the text without one.
    text += "Request error " + url + ": status code 404 (attempt " + std::to_string(n) + "/3)" + (n < 3 ? "\n" : "");
  }
  EXPECT_EQ(outcome->error->to_string(), text);
  // A failed run still returns a complete outcome: no path, which to_string shows as None, and the
  // word error in place of the executable's name.
  EXPECT_FALSE(outcome->binary_path);
  EXPECT_EQ(outcome->executable_name, "error");
  std::string display = outcome->to_string();
  EXPECT_THAT(display, HasSubstr("   Binary path: None\n"));
  EXPECT_TRUE(display.ends_with("   Error: " + text + "\n"));
}

// A 204 belongs to the success class but brings no archive. It has to be retried and reported like
// a failure, with its reason phrase, and not handed on as an empty zip.
TEST(DownloadAndExtract, OtherStatusesNameTheirReason) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "download-204");
  TestServer server;
  server.on("GET", "/a.zip", [](const ServerRequest&) { return Reply::text("", 204); });
  auto result = download_and_extract_zip(server.url("/a.zip"), dir->path(), "a", sha256_hex("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "download failed: Failed to download " + server.url("/a.zip") +
                                            " after 3 attempts:\nHTTP 204 No Content (attempt 1/3)\n"
                                            "HTTP 204 No Content (attempt 2/3)\nHTTP 204 No Content (attempt 3/3)");
}

TEST(ToolchainRun, RepeatedFailuresPurgeAndStartFresh) {
  ToolchainHome home("toolchain-purge");
  LogCapture log({kRecipeLog});
  TestServer server;
  std::string archive = release_archive();
  server.on("GET", kAssetPath, [&](const ServerRequest&) { return Reply::text(archive); });
  // The pin is the digest of other bytes, so each download completes and then fails the
  // comparison. This drives the failure count without any network error.
  auto wrong = install_only(server, sha256_hex("another archive"));
  fs::path root = home.install_dir();

  for (int n = 1; n <= 3; ++n) {
    auto outcome = wrong.run();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->error);
    EXPECT_THAT(outcome->error->to_string(), HasSubstr("SHA-256 mismatch for " + server.url(kAssetPath)));
    auto state = ToolchainState::from_toml(read_file(home.state_file(kName)));
    ASSERT_TRUE(state.has_value());
    // install_only sets a limit of 3. Runs 1 and 2 store counts of 1 and 2; run 3 reaches the
    // limit, purges the folders and stores 0. The caller still gets the mismatch error from that
    // third run.
    EXPECT_EQ(state->fail_count, n < 3 ? n : 0);
    EXPECT_EQ(state->status, BuildInstallStatus::NotBuiltOrInstalled);
  }
  EXPECT_EQ(log.count(" 1 consecutive failures"), 1u);
  EXPECT_EQ(log.count(" 2 consecutive failures"), 1u);
  EXPECT_EQ(log.count("3 consecutive failures - purging " + root.string() + " and starting fresh"), 1u);
  EXPECT_FALSE(fs::exists(root / kName / "bin"));
  EXPECT_FALSE(fs::exists(root / kName / "working_dir"));

  // Fresh start: the right pin installs, the count stays 0.
  auto right = install_only(server, sha256_hex(archive)).run();
  ASSERT_TRUE(right.has_value());
  EXPECT_FALSE(right->error);
  EXPECT_EQ(ToolchainState::from_toml(read_file(home.state_file(kName)))->fail_count, 0);
}

// A run that finds the toolchain locked waits for the holder, then judges by
// what the holder left: two loads at once on a fresh state find the server
// the first one installed (or adopted). Another process's lock is waited
// for as well, and a cancel ends either wait.
TEST(ToolchainRun, TheLockWaitsForAnotherThreadAndAnotherProcess) {
  ToolchainHome home("toolchain-lock");
  TestServer server;
  std::string archive = release_archive();
  server.on("GET", kAssetPath, [&](const ServerRequest&) { return Reply::text(archive, 200, "application/gzip"); });
  auto chain = install_only(server, sha256_hex(archive));
  // Takes the chain's own values so that this recipe and chain.run() compete for the same lock.
  // The braces fill the members by position, so the order here has to follow the declaration of
  // RecipeConfig.
  RecipeConfig config{chain.project,    chain.install_dir, chain.fail_limit, chain.repo_tag,
                      chain.compute_backend, chain.mode,   chain.build_args, chain.repo_url,
                      chain.prebuilt_sha256, chain.source_sha256};
  auto recipe = ToolchainRecipe::create(config);
  ASSERT_TRUE(recipe.has_value());
  // canonical throws for a missing path, so this relies on create having made the bin folder
  // already.
  const fs::path bin = fs::canonical(recipe->bin_dir().path());
  using Outcome = std::expected<ToolchainOutcome, ModelServerError>;
  {
    auto first = recipe->lock_file();
    ASSERT_TRUE(first.has_value());
    // The optional lets the test drop the lock at a chosen moment with reset and take a new one
    // with emplace, independent of scope.
    std::optional<ToolchainLock> held(std::move(*first));
    // The async policy forces a thread of its own. With a deferred one the run would not start
    // before get(), and wait_for would report deferred instead of a timeout.
    std::future<Outcome> waiting = std::async(std::launch::async, [&] { return chain.run(); });
    // A timeout is the expected result: after 300 ms the run must still be waiting for the lock
    // held here.
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    // What the holder does meanwhile: it installs the server.
    write_file(bin / "llama-server", "#!/bin/sh\necho 'version: 7'\n", 0755);
    write_file(home.state_file(kName), "repo_tag = \"t1\"\nstatus = \"Installed\"\nactual_build_args = []\nfail_count = 0\n");
    // Executable and state are both in place by now. The waiting run may look at them as soon as
    // the lock is free, so releasing it earlier could let the run see a half-finished install.
    held.reset();  // lets go
    Outcome after = waiting.get();
    ASSERT_TRUE(after.has_value()) << after.error().to_string();
    EXPECT_FALSE(after->error);
    EXPECT_EQ(after->binary_path, bin / "llama-server");
    // No request means that the waiting run used the holder's server. Had it kept its view from
    // before the wait, it would have started a download.
    EXPECT_TRUE(server.requests().empty());

    // A cancel ends the wait.
    auto second = recipe->lock_file();
    ASSERT_TRUE(second.has_value());
    // This lock stays held until the block ends, which frees it for the other process further
    // down.
    held.emplace(std::move(*second));
    olv::runtime::CancellationSource cancel;
    // With the executable gone the installed state no longer satisfies the run, so it has to wait
    // for the lock and cannot return early.
    fs::remove(bin / "llama-server");
    std::future<Outcome> cancelled = std::async(std::launch::async, [&] { return chain.run(cancel.token()); });
    EXPECT_EQ(cancelled.wait_for(100ms), std::future_status::timeout);
    cancel.cancel();
    Outcome refused = cancelled.get();
    ASSERT_FALSE(refused.has_value());
    // The two kinds of wait can be told apart by their text: a holder within this process is
    // reported with the toolchain's root folder, a holder in another process with the path of the
    // lock file.
    EXPECT_EQ(refused.error().to_string(), "waiting for the tool-chain dir, which another thread is modifying, failed for '" +
                                               recipe->root_dir().path().string() + "'");
  }

  // Another process holds the lock for a moment: the run installs once it has let go.
  fs::path ready = home.path() / "locked";
  // The child creates the ready file only after flock has returned, so the file's presence proves
  // that the lock is held. The child then sleeps for a second, and the kernel releases the lock
  // when it exits.
  auto holder = olv::test::Process::start(
      {.argv = {"/usr/bin/python3", "-c",
                "import fcntl, sys, time\n"
                "f = open(sys.argv[1], 'a'); fcntl.flock(f, fcntl.LOCK_EX); open(sys.argv[2], 'w').close(); time.sleep(1)",
                recipe->lock_path().string(), ready.string()}});
  ASSERT_TRUE(holder.has_value());
  // The deadline turns a child that never gets as far as the ready file into a failed assertion
  // instead of an endless loop.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(ready));
  Outcome installed = chain.run();
  // A wait that gives no exit code counts as -1, so a child that hangs fails the check just like
  // one that ends with an error.
  EXPECT_EQ(holder->wait_for(10s).value_or(-1), 0);
  ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
  EXPECT_FALSE(installed->error) << installed->error->to_string();
  EXPECT_EQ(installed->binary_path, bin / "llama-server");
  // This is the first download of the test. The earlier runs either found the holder's server or
  // were cancelled, and the executable was deleted in between, so this run had to install.
  EXPECT_EQ(server.requests().size(), 1u);

  // A cancel ends the wait for another process too.
  fs::remove(bin / "llama-server");
  // A ready file left by the first child would end the wait below at once, and the run could then
  // start before the second child has the lock.
  fs::remove(ready);
  // Sleeps for 30 s, far longer than the 300 ms checked below, so it is the cancel that ends the
  // wait and not a released lock.
  auto stubborn = olv::test::Process::start(
      {.argv = {"/usr/bin/python3", "-c",
                "import fcntl, sys, time\n"
                "f = open(sys.argv[1], 'a'); fcntl.flock(f, fcntl.LOCK_EX); open(sys.argv[2], 'w').close(); time.sleep(30)",
                recipe->lock_path().string(), ready.string()}});
  ASSERT_TRUE(stubborn.has_value());
  deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  olv::runtime::CancellationSource cancel;
  std::future<Outcome> cancelled = std::async(std::launch::async, [&] { return chain.run(cancel.token()); });
  EXPECT_EQ(cancelled.wait_for(300ms), std::future_status::timeout);
  cancel.cancel();
  Outcome refused = cancelled.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "waiting for the tool-chain dir, which another *process* is modifying, failed for '" +
                                             recipe->lock_path().string() + "'");
  // Still the one request from the install above: the cancelled run gave up before it fetched
  // anything.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ToolchainRun, SourceBuildWithCmake) {
  ToolchainHome home("toolchain-build");
  // A stand-in cmake: configure succeeds, the build leaves an executable.
  fs::path tools = home.path() / "tools";
  // The configure call writes its arguments to a file in the current folder, and the build call
  // copies that file to where the server is expected. The resulting executable thus contains the
  // configure arguments, which the test reads back.
  write_file(tools / "cmake",
             "#!/bin/sh\n"
             "case \"$1\" in\n"
             "  --version) echo 'cmake version 3.25.1' ;;\n"
             "  -B) echo \"$@\" > configured ;;\n"
             "  --build) mkdir -p build/bin && cp configured build/bin/llama-server ;;\n"
             "esac\n",
             0755);
  // Copied into a string at once, because the pointer from getenv may no longer be valid after the
  // setenv that follows.
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (tools.string() + ":" + old_path).c_str(), 1);

  TestServer server;
  // The top folder is named after the tag, and the build has to run inside it: both calls of the
  // script use paths relative to the current folder.
  std::string source = make_archive(ArchiveKind::zip, {{"llama.cpp-t1/CMakeLists.txt", "project(x)\n"}});
  server.on("GET", "/archive/refs/tags/t1.zip", [&](const ServerRequest&) { return Reply::text(source); });
  auto chain = ServerToolChain::builder()
                   .repo_url(server.base_url())
                   .repo_tag(kTag)
                   .mode(BuildInstallMode::BuildOnly)
                   .source_sha256(sha256_hex(source))
                   .build();
  ASSERT_TRUE(chain.has_value());
  // PATH is put back before the outcome is asserted. A fatal assertion leaves the test at once,
  // and the script would then stay on PATH for later tests in the same process.
  auto outcome = chain->run();
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  ASSERT_FALSE(outcome->error) << outcome->error->to_string();
  EXPECT_EQ(outcome->status, BuildInstallStatus::Built);
  // Configured in the unpacked source folder with the sorted definitions.
  EXPECT_EQ(read_file(*outcome->binary_path),
            "-B build -DBUILD_SHARED_LIBS=OFF -DGGML_METAL=OFF -DGGML_RPC=OFF -DLLAMA_CURL=OFF\n");
  EXPECT_EQ(python_toml(home.state_file(kName)),
            "{\"actual_build_args\": [\"-DBUILD_SHARED_LIBS=OFF\", \"-DGGML_METAL=OFF\", \"-DGGML_RPC=OFF\", "
            "\"-DLLAMA_CURL=OFF\"], \"compute_backend\": \"Cpu\", \"fail_count\": 0, \"repo_tag\": \"t1\", "
            "\"status\": \"Built\", \"toolchain_dir\": \"" + (fs::canonical(home.install_dir()) / kName).string() +
                "\"}\n");
}

TEST(ToolchainRun, BuildOrInstallFallsBackToTheArchiveEveryTime) {
  ToolchainHome home("toolchain-fallback");
  fs::path tools = home.path() / "tools";
  write_file(tools / "cmake", "#!/bin/sh\necho 'cmake version 3.10.2'\n", 0755);  // too old: every build fails
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (tools.string() + ":" + old_path).c_str(), 1);

  TestServer server;
  std::string archive = release_archive();
  server.on("GET", kAssetPath, [&](const ServerRequest&) { return Reply::text(archive); });
  auto chain = ServerToolChain::builder()
                   .repo_url(server.base_url())
                   .repo_tag(kTag)
                   .mode(BuildInstallMode::BuildOrInstall)
                   .prebuilt_sha256(sha256_hex(archive))
                   .build();
  // Both runs happen while the old cmake is first on PATH, so neither can succeed by building.
  auto first = chain->run();
  auto second = chain->run();
  ::setenv("PATH", old_path.c_str(), 1);

  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->error) << first->error->to_string();
  EXPECT_EQ(first->status, BuildInstallStatus::Installed);
  // The installed archive does not match the requested build, so the next
  // run cleans up and tries the build again before falling back once more.
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->error);
  // One download per run. If the second run had accepted the installed archive as a match, the
  // count would have stayed at 1.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(CmakeSteps, VersionsAndFailures) {
  struct Case {
    const char* output;
    bool passes;
  };
  // The major number decides first: 4.0 passes although its minor is below 15. Numbers are
  // compared by value, so 10 ranks above 3, and text after the minor, as in 10.0-rc1, is ignored.
  // A missing or non-numeric minor fails.
  const Case versions[] = {
      {"cmake version 3.14.7\n", false}, {"cmake version 3.15.0\n", true}, {"cmake version 3.31.2\n", true},
      {"cmake version 4.0.0\n", true},   {"cmake version 3\n", false},      {"cmake\n", false},
      {"cmake version 3.x\n", false},    {"cmake version 10.0-rc1\n", true},
  };
  for (const auto& c : versions) {
    auto checked = check_cmake_version(c.output);
    EXPECT_EQ(checked.has_value(), c.passes) << c.output;
    if (!checked) {
      EXPECT_EQ(checked.error().to_string(), "invalid CMake: requires \u2265 3.15");
    }
  }

  ToolchainHome home("cmake-steps");
  fs::path tools = home.path() / "tools";
  // Each subcommand fails in its own way, so the three calls below, made directly and without a
  // recipe, can be checked independently of one another.
  write_file(tools / "cmake",
             "#!/bin/sh\n"
             "case \"$1\" in\n"
             "  --version) echo 'cmake version 3.14.7' ;;\n"
             "  -B) echo 'CMake Error: no compiler' >&2; exit 1 ;;\n"
             "  --build) exit 2 ;;\n"
             "esac\n",
             0755);
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (tools.string() + ":" + old_path).c_str(), 1);
  auto version = cmake_is_available();
  auto configured = cmake_project_buildsystem(home.path(), {"-DA=1"});
  auto built = cmake_build_project(home.path());
  ::setenv("PATH", old_path.c_str(), 1);

  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().to_string(), "invalid CMake: requires \u2265 3.15");
  ASSERT_FALSE(configured.has_value());
  // The configure error repeats the command with its folder, each argument in quotes, and the
  // captured stderr, so it can be understood without the log.
  EXPECT_EQ(configured.error().to_string(), "build failed: CMake failed:\nCommand: cd \"" + home.path().string() +
                                                "\" && \"cmake\" \"-B\" \"build\" \"-DA=1\"\nExit code Some(1)\n"
                                                "stderr: CMake Error: no compiler\n");
  ASSERT_FALSE(built.has_value());
  // Unlike the configure error, this one carries only the exit code and points to the build's
  // output above it.
  EXPECT_EQ(built.error().to_string(),
            "build failed: cmake --build failed (exit code 2). Scroll up for the first compiler/linker error.");
}

TEST(ToolchainBuilder, ChecksPresetAndBackends) {
  auto preset = ServerToolChain::olv_tramel_install_only();
  ASSERT_TRUE(preset.has_value());
  EXPECT_EQ(preset->repo_tag, "olv-tramel-changes-b9352-0349675");
  EXPECT_EQ(preset->mode, BuildInstallMode::InstallOnly);
  EXPECT_EQ(preset->fail_limit, 3);
  EXPECT_EQ(preset->project, "llama_cpp_toolchain");
  EXPECT_EQ(preset->build_args, (ArgSet{"-DGGML_RPC=OFF", "-DLLAMA_CURL=OFF"}));
  EXPECT_EQ(preset->repo_url, preset_repo_url());

  auto zero = ServerToolChain::builder().repo_tag("t").fail_limit(0).build();
  EXPECT_EQ(zero.error().to_string(), "invalid fail_limit: must be greater than zero");
  auto unnamed = ServerToolChain::builder().repo_tag("t").project("").build();
  EXPECT_EQ(unnamed.error().to_string(), "invalid project: cannot be empty");
  auto empty_arg = ServerToolChain::builder().repo_tag("t").build_args({"-DX=1", ""}).build();
  EXPECT_EQ(empty_arg.error().to_string(), "invalid build args: individual arguments cannot be empty");
  // The two switches work differently: enabling curl drops the default -DLLAMA_CURL=OFF and adds
  // nothing, while enabling llguidance adds an ON definition.
  auto flags = ServerToolChain::builder().repo_tag("t").enable_curl(true).enable_llguidance(true).build();
  EXPECT_EQ(flags->build_args, (ArgSet{"-DGGML_RPC=OFF", "-DLLAMA_LLGUIDANCE=ON"}));
  // A pin that is not empty is checked for its form when the chain is built, long before a
  // download could be compared with it.
  auto bad_pin = ServerToolChain::builder().repo_tag("t").prebuilt_sha256("abc").build();
  EXPECT_EQ(bad_pin.error().to_string(), "invalid prebuilt_sha256: must be 64 hexadecimal digits");

  // Default and the two choices ending in OrCpu settle for the CPU here, whereas naming CUDA or
  // Metal outright is an error, so an explicit wish is not silently replaced.
  EXPECT_EQ(to_backend(ComputeBackendConfig::Default), ComputeBackend::Cpu);
  EXPECT_EQ(to_backend(ComputeBackendConfig::CudaOrCpu), ComputeBackend::Cpu);
  EXPECT_EQ(to_backend(ComputeBackendConfig::MetalOrCpu), ComputeBackend::Cpu);
  EXPECT_EQ(to_backend(ComputeBackendConfig::Cuda).error().to_string(),
            "CUDA is unavailable on linux/x86_64: this build provides CPU binaries only");
  EXPECT_EQ(to_backend(ComputeBackendConfig::Metal).error().to_string(),
            "Metal is unavailable on linux/x86_64: Metal requires macOS");
  EXPECT_EQ(debug_string(ArgSet{}), "ArgSet({})");
  // The set prints in sorted order whatever the order of insertion, and quotes inside an argument
  // are escaped with a backslash. The fingerprint errors use this form.
  EXPECT_EQ(debug_string(ArgSet{"-DB", "-DA=\"x\""}), "ArgSet({\"-DA=\\\"x\\\"\", \"-DB\"})");
}

TEST(ToolchainBuilder, CustomExecutableTouchesNothing) {
  ToolchainHome home("toolchain-custom");
  write_file(home.path() / "my-server", "#!/bin/sh\n", 0755);
  auto chain = ServerToolChain::builder().repo_tag("t").custom_bin_path(home.path() / "my-server").build();
  auto outcome = chain->run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->executable_name, "my-server");
  EXPECT_EQ(outcome->status, BuildInstallStatus::CustomBinPath);
  EXPECT_EQ(outcome->repo_tag, "custom_bin_path");
  // ToolchainHome only computes these two paths and creates neither, so their absence shows that
  // the run made no install folder and no state file.
  EXPECT_FALSE(fs::exists(home.install_dir()));
  EXPECT_FALSE(fs::exists(home.config_dir()));

  // A folder as the custom path gets through build() and is turned down by run(), in the outer
  // expected and not in outcome->error.
  auto folder = ServerToolChain::builder().repo_tag("t").custom_bin_path(home.path()).build()->run();
  ASSERT_FALSE(folder.has_value());
  EXPECT_THAT(folder.error().to_string(), HasSubstr("ValidFile is_dir failed failed for"));
}

TEST(ToolchainState, TomlFormAndFingerprint) {
  ToolchainState state;
  state.repo_tag = "t1";
  state.status = BuildInstallStatus::Built;
  state.compute_backend = ComputeBackend::Cuda;
  // Inserted with B first, yet written with A first, because the set is sorted. The toolchain_dir
  // is left unset here, and its key is then missing from the text instead of being written empty.
  state.actual_build_args = {"-DB=1", "-DA=\"q\""};
  state.fail_count = 2;
  std::string text = state.to_toml();
  EXPECT_EQ(text,
            "repo_tag = \"t1\"\nstatus = \"Built\"\ncompute_backend = \"Cuda\"\n"
            "actual_build_args = [\"-DA=\\\"q\\\"\", \"-DB=1\"]\nfail_count = 2\n");
  auto back = ToolchainState::from_toml(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->actual_build_args, state.actual_build_args);
  EXPECT_EQ(back->compute_backend, ComputeBackend::Cuda);

  // A repeated argument is accepted and not treated as a parse error; the arguments are held as a
  // set.
  EXPECT_TRUE(ToolchainState::from_toml("status = \"Installed\"\nactual_build_args = [\"a\", \"a\"]\nfail_count = 0\n")
                  .has_value());
  struct Bad {
    const char* text;
    const char* error;
  };
  // Loading is strict once a file has content: a missing fail_count gets no default, backend names
  // must match in case (only Cuda, not cuda or CUDA), and 300 does not fit an unsigned 8-bit
  // count, which ends at 255.
  const Bad bad[] = {
      {"status = \"Installed\"\nactual_build_args = []\n", "missing field `fail_count`"},
      {"status = \"Installed\"\ncompute_backend = \"cuda\"\nactual_build_args = []\nfail_count = 0\n",
       "unknown variant `cuda`"},
      {"status = \"Installed\"\ncompute_backend = \"CUDA\"\nactual_build_args = []\nfail_count = 0\n",
       "unknown variant `CUDA`"},
      {"status = \"Installed\"\nactual_build_args = []\nfail_count = 300\n", "expected u8"},
      {"status = 1\nactual_build_args = []\nfail_count = 0\n", "invalid type"},
  };
  for (const auto& b : bad) {
    auto read = ToolchainState::from_toml(b.text);
    ASSERT_FALSE(read.has_value()) << b.text;
    EXPECT_THAT(read.error(), HasSubstr(b.error));
  }

  // The fingerprint follows the mode: install-only ignores the arguments,
  // a build compares them as a set.
  ToolchainHome home("toolchain-fingerprint");
  // The state has to be on disk before create is called, because the recipe loads it during
  // construction. Each call overwrites the file, so a recipe reflects the text passed to its own
  // call.
  auto recipe_for = [&](BuildInstallMode mode, const std::string& stored) {
    write_file(home.state_file(kName), stored);
    RecipeConfig config;
    config.project = "llama_cpp_toolchain";
    config.repo_tag = kTag;
    config.mode = mode;
    // Only this argument is configured. The recipe adds -DBUILD_SHARED_LIBS=OFF and
    // -DGGML_METAL=OFF, so a matching state lists three.
    config.build_args = {"-DGGML_RPC=OFF"};
    auto recipe = ToolchainRecipe::create(config);
    if (!recipe) throw std::runtime_error(recipe.error().to_string());
    return std::move(*recipe);
  };
  std::string same_args_reordered =
      "status = \"Built\"\nactual_build_args = [\"-DGGML_RPC=OFF\", \"-DGGML_METAL=OFF\", \"-DBUILD_SHARED_LIBS=OFF\"]\n"
      "fail_count = 0\n";
  EXPECT_TRUE(recipe_for(BuildInstallMode::BuildOnly, same_args_reordered).fingerprint_matches().has_value());
  // All three expected arguments are present along with -DX=1. The comparison is for equality, so
  // a superset does not match either.
  auto extra = recipe_for(BuildInstallMode::BuildOnly,
                          "status = \"Built\"\nactual_build_args = [\"-DGGML_RPC=OFF\", \"-DGGML_METAL=OFF\", "
                          "\"-DBUILD_SHARED_LIBS=OFF\", \"-DX=1\"]\nfail_count = 0\n");
  EXPECT_EQ(extra.fingerprint_matches().error().to_string(),
            "fingerprint mismatch: expected build arguments ArgSet({\"-DBUILD_SHARED_LIBS=OFF\", \"-DGGML_METAL=OFF\", "
            "\"-DGGML_RPC=OFF\"}), found ArgSet({\"-DBUILD_SHARED_LIBS=OFF\", \"-DGGML_METAL=OFF\", \"-DGGML_RPC=OFF\", "
            "\"-DX=1\"})");
  EXPECT_TRUE(recipe_for(BuildInstallMode::InstallOnly, "status = \"Installed\"\nactual_build_args = [\"-DX\"]\nfail_count = 0\n")
                  .fingerprint_matches()
                  .has_value());
  // Install-only ignores the arguments but not the status: a state that matches in build mode is
  // refused here because it says Built.
  EXPECT_EQ(recipe_for(BuildInstallMode::InstallOnly, same_args_reordered).fingerprint_matches().error().to_string(),
            "fingerprint mismatch: expected installed, found Built");

  // A state file that does not load fails construction.
  write_file(home.state_file(kName), "status = \"Installed\"\nactual_build_args = []\n");
  RecipeConfig config;
  config.project = "llama_cpp_toolchain";
  config.repo_tag = kTag;
  auto broken = ToolchainRecipe::create(config);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().to_string(), "load toolchain state file failed for '" + home.state_file(kName).string() + "'");
  // The outer text names only the file; the parser's reason is kept in the cause.
  EXPECT_EQ(broken.error().cause()->message, "missing field `fail_count`");
}

TEST(ToolchainRecipe, AcceleratorStateFailsBeforeAnyDownload) {
  ToolchainHome home("toolchain-cuda");
  // The file has the name of the CPU toolchain but records Cuda. The chain asks for no backend,
  // and the error below shows that the stored one decides.
  write_file(home.state_file(kName),
             "repo_tag = \"t1\"\nstatus = \"NotBuiltOrInstalled\"\ncompute_backend = \"Cuda\"\nactual_build_args = []\n"
             "fail_count = 0\n");
  TestServer server;
  auto outcome = install_only(server, sha256_hex("x")).run();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->to_string(),
            "Llama.cpp prebuilt binary is unavailable on linux/x86_64: no prebuilt asset for CUDA on linux/x86_64");
  // The backend is checked before the address is used, so even a valid pin leads to no request.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
