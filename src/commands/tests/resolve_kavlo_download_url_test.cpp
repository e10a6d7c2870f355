// Download resolution for an onboarding pick: the small path and address
// helpers, the choice over a listing, the catalogue's vision claim, the
// command's answer against a loopback hub, the command through olv-ipc with a
// python3 hub, and the answer's output file through the model download.

#include "src/commands/resolve_kavlo_download_url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "kavlo-core/src/providers/llama_cpp.h"
#include "platform/http/testing/server.h"
#include "platform/json/parse.h"
#include "src/app/headless.h"
#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::commands::kavlo_download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http::testing::Reply;
using http::testing::ServerRequest;
using http::testing::TestServer;
using kavlo::models::ModelDatabase;
using kavlo::providers::LlamaCppProvider;
using kavlo::providers::RepoFile;
using Files = std::vector<RepoFile>;

// Checks how a repository's file listing becomes download addresses and output files, from small
// helpers up to a file on disk. The first tests pass path and size pairs straight to the choice
// function and compare the bundle's JSON. ResolveAnswerTest goes through answer(), which gets the
// listing and the catalogue as functions in Sources, so a test can replace either with one that
// fails. The olv-ipc test sends the same command through a separate process, and
// ResolvedDownloadTest hands the resolved address and output file to sync_downloadable_models and
// looks for where the file lands.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// An empty optional dumps as "null", which lets the tables below state "no bundle" as a plain
// string.
std::string dump(const std::optional<OnboardingModelAssetBundle>& b) { return json::dump(json::to_ordered(b)); }

TEST(DownloadResolutionHelpers, ProjectorNamesAddressesAndOutputFiles) {
  // The match ignores case and covers the whole path: "mmproj/model.gguf" counts because of its
  // folder, while "mm-proj.gguf" and the empty name do not.
  const struct {
    const char* path;
    bool mmproj;
  } names[] = {{"mmproj-F16.gguf", true}, {"x-MmProj.gguf", true}, {"mmproj/model.gguf", true},
               {"m-Q4_K_M.gguf", false}, {"mm-proj.gguf", false}, {"", false}};
  for (const auto& c : names) EXPECT_EQ(is_mmproj_filename(c.path), c.mmproj) << c.path;

  // F16 wins over BF16 although it is listed second and is larger (9 against 1), and it also wins
  // over F32. Without an F16 file, "MMPROJ-x.gguf" is taken before "mmproj-x.gguf", which is byte
  // order, where capitals sort first.
  const struct {
    Files files;
    std::optional<std::string> chosen;
  } projectors[] = {
      {{{"mmproj-BF16.gguf", 1}, {"mmproj-F16.gguf", 9}}, "mmproj-F16.gguf"},
      {{{"a-mmproj-f32.gguf", 1}, {"a-mmproj-f16.gguf", 1}}, "a-mmproj-f16.gguf"},
      {{{"mmproj-x.gguf", 1}, {"MMPROJ-x.gguf", 1}}, "MMPROJ-x.gguf"},
      {{{"m.gguf", 1}}, std::nullopt},
  };
  for (const auto& c : projectors) EXPECT_EQ(select_mmproj_file(c.files), c.chosen);

  // The slash inside the repository name stays, but a slash inside the file path becomes %2F, so
  // the file is a single path segment.
  EXPECT_EQ(huggingface_download_url("http://h", "org/m-GGUF", "Q4_K_M/m-Q4_K_M.gguf"),
            "http://h/org/m-GGUF/resolve/main/Q4_K_M%2Fm-Q4_K_M.gguf");
  // A blank becomes %20 and a plus %2B, while "~", "_" and "." pass through unchanged.
  EXPECT_EQ(huggingface_download_url("http://h", "org/m", "dir/a b+c~_.gguf"),
            "http://h/org/m/resolve/main/dir%2Fa%20b%2Bc~_.gguf");
  // The owner's slash turns into "--", so the repository is one folder name; the file's own
  // folders, blanks and plus signs are kept as they are. A name without an owner is used alone.
  EXPECT_EQ(repo_scoped_output_file("org/m-GGUF", "Q4_K_M/m.gguf"), "org--m-GGUF/Q4_K_M/m.gguf");
  EXPECT_EQ(repo_scoped_output_file("name", "dir/a b+c.gguf"), "name/dir/a b+c.gguf");
}

TEST(DownloadResolution, ChoiceOverAListing) {
  // In the third case both parts are 9 GiB against a budget of 8, so the choice falls back to the
  // first listed file that is not a projector, here part 2. In the fourth case the sizes fit, and
  // part 1 is chosen although it is listed second.
  const struct {
    const char* name;
    Files files;
    double budget_gb;
    std::string expected;  // the bundle's JSON, "null" for none
  } cases[] = {
      {"only projector files", {{"mmproj-F16.gguf", 1}, {"mmproj/m.gguf", 1}}, 8, "null"},
      {"empty listing", {}, 8, "null"},
      {"nothing fits: the first model file, even a second part",
       {{"mmproj-F16.gguf", 1}, {"m-00002-of-00002.gguf", 9 * kGiB}, {"m-00001-of-00002.gguf", 9 * kGiB}},
       8,
       R"({"model":{"downloadUrl":"H/o/r/resolve/main/m-00002-of-00002.gguf","outputFile":"o--r/m-00002-of-00002.gguf"},)"
       R"("mmproj":{"downloadUrl":"H/o/r/resolve/main/mmproj-F16.gguf","outputFile":"o--r/mmproj-F16.gguf"},)"
       R"("supportsVision":true,"claimsVisionSupport":false,"missingMmprojForClaimedVision":false})"},
      {"a split model: its first part only",
       {{"m-00002-of-00002.gguf", 3}, {"m-00001-of-00002.gguf", 3}},
       8,
       R"({"model":{"downloadUrl":"H/o/r/resolve/main/m-00001-of-00002.gguf","outputFile":"o--r/m-00001-of-00002.gguf"},)"
       R"("mmproj":null,"supportsVision":false,"claimsVisionSupport":false,"missingMmprojForClaimedVision":false})"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, since the compared JSON does not say which row it belongs
    // to.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump(resolve_download_assets_from_repo_files("H", "o/r", c.files, c.budget_gb, false)), c.expected);
  }
  // The claim without a projector is reported as missing.
  auto claimed = resolve_download_assets_from_repo_files("H", "o/r", {{"m.gguf", 1}}, 8, true);
  ASSERT_TRUE(claimed);
  EXPECT_FALSE(claimed->supports_vision);
  EXPECT_TRUE(claimed->claims_vision_support);
  EXPECT_TRUE(claimed->missing_mmproj_for_claimed_vision);
}

// Vision is set only through the capability list, so the model's name plays no part in the claim.
kavlo::models::LlmModel model(std::string name, std::vector<std::string> repos, bool vision) {
  kavlo::models::LlmModel m;
  m.name = std::move(name);
  for (auto& r : repos) m.gguf_sources.push_back({std::move(r), "p"});
  if (vision) m.capabilities.push_back(kavlo::models::Capability::vision);
  return m;
}

TEST(DownloadResolution, VisionClaimFollowsTheCatalogueExactly) {
  // Models "a" and "b" both list org/v-GGUF and only "b" has vision, so a search that stopped at
  // the first match would answer false.
  ModelDatabase db;
  db.models = {model("a", {"x/other", "org/v-GGUF"}, false), model("b", {"org/v-GGUF"}, true),
               model("c", {"org/t-GGUF"}, false)};
  EXPECT_TRUE(catalogue_claims_vision(db, "org/v-GGUF"));  // the second listing model has vision
  // Repository names are compared with case: the same name in other capitals makes no claim.
  EXPECT_FALSE(catalogue_claims_vision(db, "Org/V-gguf"));
  EXPECT_FALSE(catalogue_claims_vision(db, "org/t-GGUF"));
  EXPECT_FALSE(catalogue_claims_vision(db, "nobody/x"));
}

// The command's answer with a loopback hub and the real catalogue, the
// user's cache in a private home.
class ResolveAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "kavlo-resolve");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
  }

  // The functions capture copies of the address and the home path rather than the fixture, so a
  // Sources can be moved into the task and keeps its address after the server stops.
  Sources sources() const {
    const std::string home = (dir_->path() / "home").string();
    return {.hub_url = server_.base_url(),
            .list = [hub = server_.base_url()](std::string_view repo) {
              // This is the provider's real listing code, pointed at the loopback server instead
              // of the public hub.
              return LlamaCppProvider::list_repo_gguf_files(hub, repo);
            },
            .catalogue = [home] {
              return ModelDatabase::create([home](const char* name) -> std::optional<std::string> {
                // HOME is the only variable the catalogue can see; all others read as unset, so
                // the machine's own settings and cache do not influence the test.
                if (std::string_view(name) == "HOME") return home;
                return std::nullopt;
              });
            }};
  }
  // Success and failure become one string. An error is dumped as JSON too, so its text appears in
  // quotes after "err ".
  std::string call(std::string repo, double budget_gb, Sources s) {
    auto a = answer(std::move(repo), budget_gb, std::move(s));
    return (a ? "ok " : "err ") + json::dump(a ? *a : a.error());
  }
  void serve(const std::string& repo, std::string listing) {
    // The path is registered without a query, although the request arrives with "?recursive=true";
    // the server matches on the path alone.
    server_.on("GET", "/api/models/" + repo + "/tree/main",
               [listing = std::move(listing)](const ServerRequest&) { return Reply::text(listing); });
  }

  TestServer server_;
  std::optional<test::TempDir> dir_;
};

TEST_F(ResolveAnswerTest, ModelAndProjectorForTheBudget) {
  // With a budget of 8, the Q8_0 file at 9663676416 bytes (exactly 9 GiB) is too big, and the
  // Q4_K_M file at 4683074240 bytes (about 4.4 GiB) fits. The directory entry must not be taken
  // for a model.
  serve("org/m-GGUF", R"([{"type":"file","path":"m-Q8_0.gguf","size":9663676416},
    {"type":"directory","path":"Q4_K_M","size":0},
    {"type":"file","path":"Q4_K_M/m-Q4_K_M.gguf","size":4683074240},
    {"type":"file","path":"mmproj-BF16.gguf","size":900000000},
    {"type":"file","path":"mmproj-F16.gguf","size":900000000}])");
  const std::string hub = server_.base_url();
  EXPECT_EQ(call("org/m-GGUF", 8, sources()),
            R"(ok {"model":{"downloadUrl":")" + hub +
                R"(/org/m-GGUF/resolve/main/Q4_K_M%2Fm-Q4_K_M.gguf","outputFile":"org--m-GGUF/Q4_K_M/m-Q4_K_M.gguf"},)"
                R"("mmproj":{"downloadUrl":")" +
                hub +
                R"(/org/m-GGUF/resolve/main/mmproj-F16.gguf","outputFile":"org--m-GGUF/mmproj-F16.gguf"},)"
                R"("supportsVision":true,"claimsVisionSupport":false,"missingMmprojForClaimedVision":false})");
  const auto seen = server_.requests();
  // Fatal, because seen[0] is read next; it also pins that one resolution costs a single request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/models/org/m-GGUF/tree/main?recursive=true");
  EXPECT_FALSE(seen[0].headers.get("Authorization"));
}

TEST_F(ResolveAnswerTest, NullAnswersAndFallbacks) {
  serve("org/p", R"([{"path":"mmproj-F16.gguf","size":1}])");
  // Both files are about 93 GiB, far over the budget of 8. The Q8_0 file is still chosen because
  // it is listed first, though the other is one byte smaller and sorts earlier by name. The
  // entries carry no "type" and are accepted without it.
  serve("org/big", R"([{"path":"b-Q8_0.gguf","size":99999999999},{"path":"a-Q4_K_M.gguf","size":99999999998}])");
  serve("org/odd", R"([{"path":"dir/a b+c.gguf","size":1}])");
  EXPECT_EQ(call("org/p", 8, sources()), "ok null");
  // A repository the server has no reply for gives the same null as one holding only projectors;
  // the caller sees no error for it.
  EXPECT_EQ(call("org/missing", 8, sources()), "ok null");
  const std::string big = call("org/big", 8, sources());
  EXPECT_NE(big.find(R"("downloadUrl":")" + server_.base_url() + R"(/org/big/resolve/main/b-Q8_0.gguf")"),
            std::string::npos)
      << big;
  const std::string odd = call("org/odd", 8, sources());
  EXPECT_NE(odd.find("/org/odd/resolve/main/dir%2Fa%20b%2Bc.gguf\""), std::string::npos) << odd;
  // The output file keeps the blank and the plus that the address has to escape.
  EXPECT_NE(odd.find(R"("outputFile":"org--odd/dir/a b+c.gguf")"), std::string::npos) << odd;

  // Built while the server still runs, so it holds a real address; after stop() the listing
  // request finds nobody listening, and that too answers null.
  Sources closed = sources();
  server_.stop();
  EXPECT_EQ(call("org/p", 8, closed), "ok null");
}

TEST_F(ResolveAnswerTest, CachedVisionModelWithoutProjector) {
  fs::create_directories(dir_->path() / "home/.kavlo");
  // The cache has to be on disk before the call, because the catalogue is created inside it. The
  // path lies under the HOME that sources() reports.
  std::ofstream(dir_->path() / "home/.kavlo/hf_models_cache.json")
      << R"({"version":2,"models":[{"name":"someone/V-Model","provider":"P","parameter_count":"7B",)"
         R"("min_ram_gb":4,"recommended_ram_gb":7,"quantization":"Q4_K_M","context_length":4096,)"
         R"("use_case":"Multimodal","gguf_sources":[{"repo":"org/v-GGUF","provider":"org"}],"capabilities":["vision"]}]})";
  serve("org/v-GGUF", R"([{"path":"v-Q4_K_M.gguf","size":100}])");
  // The second spelling is served as well, so the two answers can differ only through the
  // comparison with the catalogue.
  serve("ORG/v-gguf", R"([{"path":"v-Q4_K_M.gguf","size":100}])");
  const std::string claimed = call("org/v-GGUF", 8, sources());
  EXPECT_NE(claimed.find(R"("mmproj":null,"supportsVision":false,"claimsVisionSupport":true,)"
                         R"("missingMmprojForClaimedVision":true})"),
            std::string::npos)
      << claimed;
  const std::string other_case = call("ORG/v-gguf", 8, sources());
  EXPECT_NE(other_case.find(R"("claimsVisionSupport":false,"missingMmprojForClaimedVision":false})"),
            std::string::npos)
      << other_case;
}

TEST_F(ResolveAnswerTest, AFailedTaskIsTheOnlyError) {
  Sources s = sources();
  // Nothing is served for org/m, which alone would answer null; the catalogue's failure still
  // comes through as an error.
  s.catalogue = []() -> std::expected<ModelDatabase, std::string> { return std::unexpected(std::string("broken")); };
  EXPECT_EQ(call("org/m", 8, s), R"(err "Failed to join kavlo download URL task: broken")");
  s = sources();
  // An exception thrown while listing is caught and reported like a returned error. Only the
  // prefix is compared, as the rest depends on how the exception is worded.
  s.list = [](std::string_view) -> Files { throw std::runtime_error("listing blew up"); };
  const std::string thrown = call("org/m", 8, s);
  EXPECT_TRUE(thrown.starts_with(R"(err "Failed to join kavlo download URL task: )")) << thrown;
}

// olv-ipc with OLV_HUB_URL pointing at a python3 hub.
TEST(ResolveThroughIpc, AnswersFromAPythonHub) {
  fs::create_directories(OLV_TEST_TMP);
  auto dir = test::TempDir::create(OLV_TEST_TMP, "kavlo-resolve-ipc");
  ASSERT_TRUE(dir) << dir.error();
  const fs::path root = dir->path();
  std::ofstream(root / "listings.json") << R"({"/api/models/org/m-GGUF/tree/main":[
    {"type":"file","path":"m-Q8_0.gguf","size":9663676416},
    {"type":"file","path":"Q4_K_M/m-Q4_K_M.gguf","size":4683074240},
    {"type":"file","path":"mmproj-BF16.gguf","size":1},
    {"type":"file","path":"mmproj-F16.gguf","size":1}]})";
  // The script is given the listings to serve, the file to write its port to and the file to log
  // requests in.
  auto hub = test::Process::start({.argv = {"/usr/bin/python3",
                                            (fs::path(OLV_SOURCE_DIR) / "src/commands/tests/fixtures/fake_hub.py").string(),
                                            (root / "listings.json").string(), (root / "port").string(),
                                            (root / "log").string()},
                                   .output_file = root / "hub.out"});
  ASSERT_TRUE(hub) << hub.error();
  std::string port;
  // Waits up to 30 seconds for the port. Reading a missing or still empty file leaves the string
  // empty, so the loop simply tries again.
  for (int i = 0; i < 3000 && port.empty(); ++i) {
    std::ifstream(root / "port") >> port;
    if (port.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(port.empty()) << "the python3 hub did not start";
  const std::string hub_url = "http://127.0.0.1:" + port;

  // Each call starts a new process with its own HOME and the hub's address in the environment, so
  // the test process's own variables stay unchanged.
  const auto ipc = [&](const std::string& hub_address, const std::string& args) {
    auto run = test::run_command(
        {.argv = {(fs::path(OLV_BINARY_DIR) / "bin/olv-ipc").string(), "--data-dir", (root / "data").string(), "call",
                  "resolve_kavlo_download_url", args},
         .env = {{"HOME", (root / "home").string()}, {"OLV_HUB_URL", hub_address}}});
    // EXPECT with a plain return is used because ASSERT only works in functions returning void,
    // and this lambda returns a string.
    EXPECT_TRUE(run) << run.error();
    if (!run) return std::string();
    EXPECT_EQ(run->exit_code, 0) << run->output;
    const auto at = run->output.find("ok ");
    // Without an "ok " answer the whole output is returned, so the failing comparison shows what
    // the process printed.
    if (at == std::string::npos) return run->output;
    // Keeps the answer up to the end of its line. If no newline follows, the count becomes very
    // large and substr stops at the end of the text.
    return run->output.substr(at, run->output.find('\n', at) - at);
  };
  // The hub's address is given with a trailing slash here, and the expected addresses still have a
  // single slash after the port.
  EXPECT_EQ(ipc(hub_url + "/", R"({"repo":"org/m-GGUF","budgetGb":8})"),
            R"(ok {"model":{"downloadUrl":")" + hub_url +
                R"(/org/m-GGUF/resolve/main/Q4_K_M%2Fm-Q4_K_M.gguf","outputFile":"org--m-GGUF/Q4_K_M/m-Q4_K_M.gguf"},)"
                R"("mmproj":{"downloadUrl":")" +
                hub_url +
                R"(/org/m-GGUF/resolve/main/mmproj-F16.gguf","outputFile":"org--m-GGUF/mmproj-F16.gguf"},)"
                R"("supportsVision":true,"claimsVisionSupport":false,"missingMmprojForClaimedVision":false})");
  // The log is read before the next calls, which would add lines of their own and break the count
  // of one.
  std::ifstream log(root / "log");
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(log, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"method": "GET", "target": "/api/models/org/m-GGUF/tree/main?recursive=true", "authorization": null})");

  EXPECT_EQ(ipc(hub_url, R"({"repo":"org/none","budgetGb":8})"), "ok null");  // 404
  hub->stop();
  // With the hub stopped the process still has to exit with code 0, since the lambda checks that
  // for every call.
  EXPECT_EQ(ipc(hub_url, R"({"repo":"org/m-GGUF","budgetGb":8})"), "ok null");  // closed port
}

// The resolved output file goes into the models folder through the model
// download, which reduces it again: a hostile repository name stays inside.
class ResolvedDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(OLV_TEST_TMP);
    auto dir = test::TempDir::create(OLV_TEST_TMP, "kavlo-resolved-download");
    ASSERT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    // Downloads from the hub are recognised by its host.
    hub_ = "http://localhost:" + std::to_string(server_.port());
    ::setenv("OLV_HUB_URL", hub_.c_str(), 1);
    // The core starts only after OLV_HUB_URL is set, so even a value read during start-up is the
    // loopback address.
    auto core = app::HeadlessCore::start(dir_->path() / "data");
    ASSERT_TRUE(core) << core.error();
    core_ = std::move(*core);
  }
  void TearDown() override {
    // The core is destroyed first because changing the environment while another thread may be
    // reading it is undefined.
    core_.reset();
    ::unsetenv("OLV_HUB_URL");
  }

  // Fetches the model asset of `repo` through sync_downloadable_models and
  // gives the file's place below the models folder.
  std::optional<fs::path> download(const std::string& repo, const std::string& file) {
    // The size 4 equals the length of the "GGUF" body the server sends, and it fits the budget of
    // 8, so the one file listed is always the one chosen.
    auto bundle = resolve_download_assets_from_repo_files(hub_, repo, {{file, 4}}, 8, false);
    if (!bundle) return std::nullopt;
    // The address and the output file are passed on exactly as resolved, so the test covers what
    // the download itself does with them.
    const json::Value args = {
        {"models",
         {{{"normalHttp",
            {{"url", bundle->model.download_url}, {"outputFile", bundle->model.output_file}, {"autoDownload", false}}}}}},
        {"isAutoDownloading", false},
        {"descriptor", {{"kind", "model"}, {"displayName", "M"}, {"modelId", repo}, {"source", "modelSelection"}}}};
    auto out = core_->call("sync_downloadable_models", args);
    EXPECT_TRUE(out.ok) << json::dump(out.value);
    const fs::path models = dir_->path() / "data" / "model";
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The command's answer does not show that the file is in place, so the directory is polled for
    // up to 30 seconds.
    while (std::chrono::steady_clock::now() < end) {
      // The search covers the whole temporary directory, not just the models folder, so a file
      // placed beside that folder is found and fails the caller's check instead of ending as a
      // timeout.
      for (const auto& e : fs::recursive_directory_iterator(dir_->path())) {
        // Compares complete file names, so a partial file under another name does not count as the
        // finished download.
        if (e.is_regular_file() && e.path().filename() == fs::path(file).filename()) return e.path();
      }
      std::this_thread::sleep_for(10ms);
    }
    // No value means either that no bundle was resolved or that the file did not appear in time.
    return std::nullopt;
  }

  // The server is declared before the core, so it is still there whenever the core is destroyed.
  TestServer server_;
  std::string hub_;
  std::optional<test::TempDir> dir_;
  std::unique_ptr<app::HeadlessCore> core_;
};

TEST_F(ResolvedDownloadTest, OutputFilesStayInsideTheModelsFolder) {
  // Every request gets the same four bytes, whatever its path, so the placement depends only on
  // the output file.
  server_.on_any([](const ServerRequest& r) { return Reply::content(r, "GGUF"); });
  const fs::path models = dir_->path() / "data" / "model";
  const auto placed = download("org/m-GGUF", "Q4_K_M/m-Q4_K_M.gguf");
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, models / "org--m-GGUF/Q4_K_M/m-Q4_K_M.gguf");

  // ".." as the repository: the answer's output file climbs out of the models
  // folder; the download keeps it inside.
  const auto hostile = download("..", "evil.gguf");
  ASSERT_TRUE(hostile);
  // For the repository ".." the resolved output file is "../evil.gguf". Both sides are made
  // canonical, so ".." and symbolic links cannot distort the comparison, and the added "/" keeps a
  // sibling folder such as "model2" from passing as "model".
  const std::string inside = fs::weakly_canonical(*hostile).string();
  EXPECT_TRUE(inside.starts_with(fs::weakly_canonical(models).string() + "/")) << inside;
}

}  // namespace
}  // namespace olv::commands::kavlo_download
