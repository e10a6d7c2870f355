/*
 * Runs curl and cmake as child processes and turns the way they end into results. A program that
 * cannot be started gives a file-system error with the errno; one that starts but does not exit
 * with 0 gives BuildFailed. cmake_project_buildsystem() fills the "build" folder that
 * cmake_build_project() then compiles from, so it has to run first on the same project folder.
 * Wrong arguments from the caller go to fatal() instead of the returned error.
 */
#include "olv-model-server/src/server/toolchain/cmake.h"

#include <sched.h>
#include <sys/wait.h>

#include <set>
#include <sstream>

#include "platform/json/format.h"
#include "platform/process/run.h"
#include "olv-model-server/src/server/types/fatal.h"
#include "olv-model-server/src/server/types/number.h"
#include "platform/url/utf8.h"

namespace olv::model_server {
namespace {

// Counts the CPUs this process may run on, not those of the machine: pinned to 4 of 64, it yields
// 4 jobs. If the mask cannot be read, one job is used.
unsigned job_count() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return 1;
}

// Major and minor of a version text; a part that is not a number reads as 0
// (minor: as absent).
struct Version {
  std::uint32_t major = 0;
  std::optional<std::uint32_t> minor;
};

// "3.28.1" gives 3 and 28, "3" gives 3 and 0, and "3.x" gives 3 with no minor. The cut at the
// second dot keeps the patch number out of the minor part.
Version parse_version(std::string_view text) {
  Version v;
  auto dot = text.find('.');
  std::string_view major = text.substr(0, dot);
  std::string_view minor = dot == std::string_view::npos ? std::string_view("0") : text.substr(dot + 1);
  minor = minor.substr(0, minor.find('.'));
  v.major = parse_unsigned<std::uint32_t>(major).value_or(0);
  if (auto m = parse_unsigned<std::uint32_t>(minor)) v.minor = *m;
  return v;
}

}  // namespace

std::expected<void, ModelServerError> curl_is_available() {
  auto run = process::run_to_end("curl", {"--version"}, {}, true);
  if (!run) return std::unexpected(ModelServerError::file_system("spawn curl --version", "curl", IoError::from_errno(run.error())));
  // code() is empty when a signal ended the process, and an empty optional differs from 0, so that
  // case fails here too.
  if (run->status.code() != 0) {
    return std::unexpected(ModelServerError::BuildFailed{"`curl --version` returned non-zero status"});
  }
  return {};
}

// Takes the third word of a line such as "cmake version 3.28.1". With fewer words the version
// stays "0.0.0" and is turned down as too old.
std::expected<void, ModelServerError> check_cmake_version(const std::string& version_output) {
  std::string_view first_line = version_output;
  first_line = first_line.substr(0, first_line.find('\n'));
  std::istringstream words{std::string(first_line)};
  std::string word;
  std::string version = "0.0.0";
  for (int i = 0; i < 3 && words >> word; ++i) {
    if (i == 2) version = word;
  }
  Version v = parse_version(version);
  // 3.15 passes, while 3.14 and a 3 with an unreadable minor do not. From major 4 on, the minor is
  // not looked at.
  bool too_old = v.major < 3 || (v.major == 3 && (!v.minor || *v.minor < 15));
  if (too_old) return std::unexpected(ModelServerError::InvalidConfig{"CMake", "requires \u2265 3.15"});
  return {};
}

std::expected<void, ModelServerError> cmake_is_available() {
  auto run = process::run_to_end("cmake", {"--version"}, {}, true);
  if (!run) return std::unexpected(ModelServerError::file_system("`cmake --version`", "cmake", IoError::from_errno(run.error())));
  if (run->status.code() != 0) {
    return std::unexpected(ModelServerError::BuildFailed{"`cmake --version` returned non-zero status"});
  }
  return check_cmake_version(olv::url::sanitize_utf8(run->out));
}

std::expected<void, ModelServerError> cmake_project_buildsystem(const std::filesystem::path& project_dir,
                                                                const std::vector<std::string>& extra_args) {
  std::error_code ec;
  if (!std::filesystem::is_directory(project_dir, ec)) {
    fatal("cmake_project_buildsystem: " + project_dir.string() + " is not a directory");
  }
  // The set drops repeats, so a smaller size reveals one. Only equal texts count: "-DA=1" and
  // "-DA=2" pass together.
  if (std::set<std::string>(extra_args.begin(), extra_args.end()).size() != extra_args.size()) {
    fatal("build_args contains duplicate entries");
  }
  // "build" is relative and resolves against project_dir, which is handed over as the working
  // folder below.
  std::vector<std::string> args{"-B", "build"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  auto run = process::run_to_end("cmake", args, project_dir, true);
  if (!run) {
    return std::unexpected(ModelServerError::file_system("spawn cmake -B build", project_dir, IoError::from_errno(run.error())));
  }
  if (run->status.code() == 0) return {};

  // Each argument is quoted so that spaces and odd characters stay visible in the message.
  std::string command = "cd " + json::debug_quoted(project_dir.string()) + " && " + json::debug_quoted("cmake");
  for (const auto& arg : args) command += " " + json::debug_quoted(arg);
  auto code = run->status.code();
  std::string code_text = code ? "Some(" + std::to_string(*code) + ")" : "None";
  return std::unexpected(ModelServerError::BuildFailed{"CMake failed:\nCommand: " + command + "\nExit code " + code_text +
                                                       "\nstderr: " + olv::url::sanitize_utf8(run->err)});
}

std::expected<void, ModelServerError> cmake_build_project(const std::filesystem::path& project_dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(project_dir, ec)) {
    fatal("cmake_build_project: " + project_dir.string() + " is not a directory");
  }
  // Here the output is shown and not captured, which is why the error below points to the terminal
  // and carries no stderr text. The target option limits the build to llama-server and what it
  // depends on.
  auto run = process::run_to_end("cmake",
                        {"--build", "build", "--config", "Release", "-j", std::to_string(job_count()), "-t", "llama-server"},
                        project_dir, false);
  if (!run) {
    return std::unexpected(ModelServerError::file_system("spawn cmake --build", project_dir, IoError::from_errno(run.error())));
  }
  if (auto code = run->status.code()) {
    if (*code == 0) return {};
    return std::unexpected(ModelServerError::BuildFailed{
        "cmake --build failed (exit code " + std::to_string(*code) + "). Scroll up for the first compiler/linker error."});
  }
  return std::unexpected(ModelServerError::BuildFailed{"cmake --build was terminated by a signal"});
}

}  // namespace olv::model_server
