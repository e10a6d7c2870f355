/*
 * Follows the start of a local llama-server from its inputs to the running process: port choice,
 * the training context read from the model file, the argument list, and the launch itself. A small
 * writer produces GGUF headers for the model files. One launch test installs a fake server that
 * records how it was started, so the real command line, environment and working directory can be
 * compared. The others make the start fail and, for bad model files and ports, check that the
 * toolchain folder was not created.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "olv-model-server/src/gguf.h"
#include "olv-model-server/src/launch.h"
#include "tools/testing/log_capture.h"
#include "olv-model-server/tests/toolchain_support.h"
#include "tools/testing/process.h"

namespace {

using namespace olv::model_server;
using namespace olv::model_server::testing;
using olv::test::LogCapture;
using ::testing::ElementsAreArray;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The metadata part of a GGUF file: header, then key/value pairs.
class GgufWriter {
 public:
  // The number given to kv is the GGUF value type stored after the key: 4 is a 32-bit unsigned
  // integer, 10 a 64-bit one, 6 a float, 8 a string and 9 an array. It has to agree with the bytes
  // written, because a reader uses it to find where the next key starts.
  GgufWriter& u32(const std::string& key, std::uint32_t value) { return kv(key, 4, raw(value)); }
  GgufWriter& u64(const std::string& key, std::uint64_t value) { return kv(key, 10, raw(value)); }
  GgufWriter& f32(const std::string& key, float value) { return kv(key, 6, raw(value)); }
  GgufWriter& str(const std::string& key, const std::string& value) { return kv(key, 8, string(value)); }
  GgufWriter& strings(const std::string& key, const std::vector<std::string>& values) {
    // An array states its element type and count once, and the elements follow without a type of
    // their own. For {"a", "b"} the body is 4 + 8 + 2 * (8 + 1) = 30 bytes.
    std::string body = raw(std::uint32_t{8}) + raw(static_cast<std::uint64_t>(values.size()));
    for (const auto& v : values) body += string(v);
    return kv(key, 9, body);
  }
  std::string bytes() const {
    // Magic, version, tensor count and pair count take 4 + 4 + 8 + 8 = 24 bytes. The zeros at the
    // end make even a header without pairs longer than that, 88 bytes in all.
    return "GGUF" + raw(std::uint32_t{3}) + raw(std::uint64_t{0}) + raw(count_) + body_ + std::string(64, '\0');
  }

 private:
  template <class T>
  static std::string raw(T value) {
    // Copies the value in the machine's own byte order, which matches the little-endian format on
    // a little-endian host.
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  }
  // GGUF strings carry a 64-bit length and no terminator.
  static std::string string(const std::string& s) { return raw(static_cast<std::uint64_t>(s.size())) + s; }
  GgufWriter& kv(const std::string& key, std::uint32_t type, const std::string& value) {
    body_ += string(key) + raw(type) + value;
    ++count_;
    return *this;
  }
  std::string body_;
  // Must stay 64 bits wide: raw writes as many bytes as the type has, and the header field takes
  // eight.
  std::uint64_t count_ = 0;
};

TEST(SelectLocalServerPort, FromTheVariableOrTheSystem) {
  struct Case {
    const char* value;
    std::expected<std::uint16_t, std::string> result;
  };
  // Blanks are trimmed first, and messages quote the trimmed text, so two spaces are reported as
  // ''. 0 parses and then fails the range check, whereas 70000 already fails in parsing, hence the
  // two kinds of message.
  const Case cases[] = {
      {" 8080 ", 8080},
      {"+65535", 65535},
      {"0", std::unexpected("OLV_RIG_PORT must be between 1 and 65535")},
      {"70000", std::unexpected("Invalid OLV_RIG_PORT '70000': number too large to fit in target type")},
      {"  ", std::unexpected("Invalid OLV_RIG_PORT '': cannot parse integer from empty string")},
      {"-1", std::unexpected("Invalid OLV_RIG_PORT '-1': invalid digit found in string")},
      {"80a", std::unexpected("Invalid OLV_RIG_PORT '80a': invalid digit found in string")},
  };
  for (const auto& c : cases) EXPECT_EQ(select_local_server_port(c.value), c.result) << c.value;

  // Without a value the system picks the port, which can differ from run to run, so the test can
  // only name results that are ruled out.
  auto assigned = select_local_server_port(nullptr);
  ASSERT_TRUE(assigned.has_value());
  EXPECT_NE(*assigned, 0);
  EXPECT_NE(*assigned, 8402);
}

TEST(LaunchLine, ArgumentsInOrder) {
  LogCapture log({"olv_model_server::launch"});
  LocalModel model{"/models/m.gguf", "/models/mmproj.gguf"};
  auto line = build_launch_line(model, 8080, 32768, 8192);
  // The first 18 arguments are the same for every model apart from their values. A window of 32768
  // above the training context of 8192 adds four for YaRN, and the projector adds two.
  EXPECT_THAT(line.args, ElementsAreArray<std::string>({"--model", "/models/m.gguf", "--host", "127.0.0.1", "--port",
                                                        "8080", "--ctx-size", "32768", "--cache-type-k", "turbo4",
                                                        "--cache-type-v", "turbo4", "--jinja", "-kvu", "--parallel",
                                                        "1", "--no-webui", "--verbose", "--rope-scaling", "yarn", "--yarn-orig-ctx",
                                                        "8192", "--mmproj", "/models/mmproj.gguf"}));
  EXPECT_EQ(line.env, (EnvList{{"TURBO_AUTO_ASYMMETRIC", "0"}}));
  EXPECT_EQ(log.count("Applying YaRN scaling for ctx_size 32768 above train_ctx 8192"), 1u);

  // No YaRN when the training context covers the window, is 0 or unknown;
  // no projector argument without a projector.
  for (std::optional<std::uint64_t> train : {std::optional<std::uint64_t>(32768), std::optional<std::uint64_t>(0),
                                             std::optional<std::uint64_t>()}) {
    auto plain = build_launch_line({"/m.gguf", std::nullopt}, 1, 32768, train);
    // These are the 18 common arguments alone, ending in `--verbose`, so neither optional group
    // was added.
    EXPECT_EQ(plain.args.size(), 18u);
    EXPECT_EQ(plain.args.back(), "--verbose");
  }
  // Index 7 is the value after `--ctx-size`. A window of 0 is passed on as it is and not replaced
  // by the training context.
  EXPECT_EQ(build_launch_line({"/m.gguf", std::nullopt}, 1, 0, 2048).args[7], "0");
}

TEST(GgufTrainingContext, FirstContextLengthKey) {
  ToolchainHome home("gguf");
  auto file = [&](const std::string& name, const std::string& bytes) {
    write_file(home.path() / name, bytes);
    return home.path() / name;
  };
  // The reader has to step over a string, an array of strings and a float by their exact sizes to
  // reach the key. The prefix before `.context_length` does not matter and the first such key
  // wins, so the later 4 is ignored.
  auto model = GgufWriter()
                   .str("general.architecture", "llama")
                   .strings("tokenizer.ggml.tokens", {"a", "b"})
                   .f32("llama.rope.freq_base", 10000.f)
                   .u32("llama.context_length", 8192)
                   .u64("other.context_length", 4)
                   .bytes();
  EXPECT_EQ(extract_n_ctx_train_from_gguf(file("m.gguf", model)), 8192u);
  EXPECT_EQ(extract_n_ctx_train_from_gguf(file("u64.gguf", GgufWriter().u64("x.context_length", 1u << 20).bytes())),
            1u << 20);
  EXPECT_EQ(extract_n_ctx_train_from_gguf(file("none.gguf", GgufWriter().str("a", "b").bytes())), std::nullopt);
  // The header takes 24 bytes, the first key 8 + 20 and its type 4, which makes 56. A cut at 60
  // therefore falls inside the length of the first value, and the reader must give up there.
  EXPECT_EQ(extract_n_ctx_train_from_gguf(file("cut.gguf", model.substr(0, 60))), std::nullopt);
  EXPECT_EQ(extract_n_ctx_train_from_gguf(file("short.gguf", "GGUF")), std::nullopt);
  // An unreadable file gives the same empty answer as a missing key, and build_launch_line then
  // leaves YaRN out.
  EXPECT_EQ(extract_n_ctx_train_from_gguf(home.path() / "missing.gguf"), std::nullopt);
}

// Installs a program as the toolchain's llama-server the way the set-up does.
void install_server(const ToolchainHome& home, const fs::path& program) {
  auto installed = olv::test::run_command(
      {.argv = {"bash", (fs::path(OLV_SOURCE_DIR) / "tools/llama-launcher/install.sh").string(), program.string()},
       .env = {{"LLAMA_SERVER_BIN", "/bin/false"}}});
  // A failed assertion ends this helper but not the calling test. The first check covers a command
  // that could not be run, the second a script that ran and reported failure.
  ASSERT_TRUE(installed.has_value()) << installed.error();
  ASSERT_EQ(installed->exit_code, 0) << installed->output;
}

TEST(StartLocalServer, LaunchesTheInstalledServerWithTheLaunchLine) {
  ToolchainHome home("launch-record");
  install_server(home, fs::path(OLV_SOURCE_DIR) / "olv-model-server/tests/fixtures/fake_llama_server.py");
  // 8192 is below the window requested further down, so the recorded arguments must include the
  // YaRN group.
  write_file(home.path() / "m.gguf", GgufWriter().u32("llama.context_length", 8192).bytes());
  write_file(home.path() / "mmproj.gguf", GgufWriter().str("general.type", "projector").bytes());

  LocalServerRequest request;
  request.model = {home.path() / "m.gguf", home.path() / "mmproj.gguf"};
  request.token_window = 32768;
  auto local = start_local_server(request);
  ASSERT_TRUE(local.has_value()) << local.error();

  // The fake server's record is read from the installed bin folder, so this name has to match the
  // folder the toolchain uses for its install.
  fs::path bin = home.install_dir() / "llama_cpp_olv-tramel-changes-b9352-0349675_CPU" / "bin";
  auto record = nlohmann::json::parse(read_file(bin / "record.json"));
  // The port is not fixed by the request, so it is taken from the result and then expected in the
  // recorded arguments and the base URL.
  std::string port = std::to_string(local->port);
  EXPECT_EQ(record["args"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"--model", (home.path() / "m.gguf").string(), "--host", "127.0.0.1", "--port", port,
                                      "--ctx-size", "32768", "--cache-type-k", "turbo4", "--cache-type-v", "turbo4",
                                      "--jinja", "-kvu", "--parallel", "1", "--no-webui", "--verbose",
                                      "--rope-scaling", "yarn",
                                      "--yarn-orig-ctx", "8192", "--mmproj", (home.path() / "mmproj.gguf").string()}));
  EXPECT_EQ(record["env"]["TURBO_AUTO_ASYMMETRIC"], "0");
  // Environment values are strings, and the descriptor number may vary, so its presence is all
  // that is checked.
  EXPECT_TRUE(record["env"]["LIFELINE_FD"].is_string());
  // A process sees its working directory with links resolved, hence the canonical form.
  EXPECT_EQ(record["cwd"], fs::canonical(bin).string());
  EXPECT_EQ(local->base_url, "http://127.0.0.1:" + port);
  EXPECT_EQ(local->context_window, 32768u);
  EXPECT_EQ(local->inferred_context_window, 32768u);
  // Needs an answer from the running process, so it shows that the returned server can be used and
  // not merely that it was started.
  EXPECT_EQ(local->server.tokenize(TokenizeRequest{"one two three"})->tokens.size(), 3u);
}

TEST(StartLocalServer, OnlyAGgufFileIsLaunched) {
  ToolchainHome home("launch-model-file");
  const fs::path dir = home.path();
  write_file(dir / "empty.gguf", "");
  write_file(dir / "text.gguf", "hello, this is text");
  // One byte shorter than the four-byte magic, so the check has to cope with a short read.
  write_file(dir / "short", "GGU");
  // A valid model without pairs, needed for the row where the projector is the file at fault.
  write_file(dir / "m.gguf", GgufWriter().bytes());
  fs::create_directories(dir / "folder.gguf");
  // Opening a pipe for reading normally blocks until a writer appears, so a start that did this
  // would hang here instead of returning an error.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::string long_name;  // folders, each within the length a name may have
  // Gives 330 characters, 331 with the leading slash. The message keeps the first 200 of them, the
  // slash and 199 more, and then an ellipsis.
  for (int i = 0; i < 30; ++i) long_name += "nnnnnnnnnn/";
  const struct {
    fs::path model;
    std::optional<fs::path> mmproj;
    std::string error;
  } cases[] = {
      {dir / "pipe", std::nullopt, "The model file " + (dir / "pipe").string() + " is not a regular file"},
      {"/dev/zero", std::nullopt, "The model file /dev/zero is not a regular file"},
      {dir / "folder.gguf", std::nullopt, "The model file " + (dir / "folder.gguf").string() + " is not a regular file"},
      {dir / "empty.gguf", std::nullopt, "The model file " + (dir / "empty.gguf").string() + " is not a GGUF file"},
      {dir / "text.gguf", std::nullopt, "The model file " + (dir / "text.gguf").string() + " is not a GGUF file"},
      {dir / "short", std::nullopt, "The model file " + (dir / "short").string() + " is not a GGUF file"},
      {dir / "missing.gguf", std::nullopt,
       "The model file " + (dir / "missing.gguf").string() + " cannot be opened: No such file or directory"},
      {dir / "m.gguf", dir / "text.gguf", "The model file " + (dir / "text.gguf").string() + " is not a GGUF file"},
      {"/" + long_name, std::nullopt,
       "The model file /" + long_name.substr(0, 199) + "… cannot be opened: No such file or directory"},
  };
  for (const auto& c : cases) {
    LocalServerRequest request;
    request.model = {c.model, c.mmproj};
    auto local = start_local_server(request);
    ASSERT_FALSE(local.has_value()) << c.model;
    EXPECT_EQ(local.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(home.install_dir()));  // the toolchain was not even looked at
}

TEST(StartLocalServer, PortVariableErrorsStartNothing) {
  ToolchainHome home("launch-port");
  // The model file is valid, so the port is the one thing that can stop the start.
  write_file(home.path() / "m.gguf", GgufWriter().bytes());
  LocalServerRequest request;
  request.model = {home.path() / "m.gguf", std::nullopt};
  for (auto [value, text] : {std::pair{"0", "OLV_RIG_PORT must be between 1 and 65535"},
                             std::pair{"70000", "Invalid OLV_RIG_PORT '70000': number too large to fit in target type"}}) {
    ::setenv("OLV_RIG_PORT", value, 1);
    // The variable is set just around this call and removed before the assertions, so a failing
    // case does not pass it on to later tests.
    auto local = start_local_server(request);
    ::unsetenv("OLV_RIG_PORT");
    ASSERT_FALSE(local.has_value());
    EXPECT_EQ(local.error(), text);
  }
  EXPECT_FALSE(fs::exists(home.install_dir()));  // the toolchain was not even looked at
}

TEST(StartLocalServer, UninstalledPresetRefusesToDownloadWithoutPin) {
  ToolchainHome home("launch-unpinned");
  write_file(home.path() / "m.gguf", GgufWriter().bytes());
  LocalServerRequest request;
  request.model = {home.path() / "m.gguf", std::nullopt};
  // The model is valid and nothing is installed in this fresh home, so the start gets as far as
  // the toolchain and fails on the missing download pin.
  auto local = start_local_server(request);
  ASSERT_FALSE(local.has_value());
  // The launch error wraps the toolchain's outcome, which in turn holds the download error. The
  // start and the inner line are matched separately, leaving the address after `for` open.
  EXPECT_THAT(local.error(), ::testing::StartsWith("server launch failed: llama.cpp toolchain did not return a binary path: "
                                                   "ToolchainOutcome:\n"));
  EXPECT_THAT(local.error(), ::testing::HasSubstr("   Error: download failed: no pinned SHA-256 for "));
}

}  // namespace
