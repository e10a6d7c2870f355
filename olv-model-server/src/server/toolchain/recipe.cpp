/*
 * Puts a working llama-server into a toolchain's bin folder and reports where it is: one already
 * installed, one found there, a downloaded archive or a CMake build. create settles the folders
 * and loads the state file; run then drives the rest. It first looks without the lock, then takes
 * the lock, reloads the state and looks again before it changes any folder. An attempt fills the
 * working folder, settle moves the executable's folder to bin, and the state file is written
 * around both steps. The state decides what may be cleared, what counts as installed and how many
 * failures have passed.
 */
#include "olv-model-server/src/server/toolchain/recipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "olv-model-server/src/server/toolchain/cmake.h"
#include "olv-model-server/src/server/toolchain/folders.h"
#include "olv-model-server/src/server/toolchain/platform.h"
#include "olv-model-server/src/server/toolchain/zip.h"
#include "olv-model-server/src/server/types/fatal.h"
#include "platform/log/log.h"
#include "platform/process/run.h"
#include "platform/url/utf8.h"

namespace olv::model_server {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "olv_model_server::server::toolchain::recipe";
constexpr std::string_view kExecutable = "llama-server";
// Long enough in milliseconds for the process limit; the message divides it by 1000, so 30000
// reads as "30 s".
constexpr std::chrono::milliseconds kVersionLimit{30000};
constexpr std::string_view kSetUpHint =
    "The set-up (make setup, with the same LLAMA_CPP_INSTALL_DIR) builds the server there";

std::unexpected<ModelServerError> state_error(std::string_view operation, const fs::path& path, std::string message) {
  return std::unexpected(ModelServerError::file_system(operation, path, IoError::of_kind(IoKind::other, std::move(message))));
}

// Removes a folder when it exists.
std::expected<void, ModelServerError> remove_if_present(const ValidDir& dir) {
  std::error_code ec;
  if (!fs::exists(dir.path(), ec)) return {};
  return dir.remove();
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The stored state; nothing when there is none yet. A file without any
// content counts as none: it is what an interrupted write of an earlier
// version left, and it holds nothing to keep.
std::expected<std::optional<ToolchainState>, ModelServerError> load_state(const fs::path& path) {
  constexpr std::string_view operation = "load toolchain state file";
  std::error_code ec;
  // Only a definite "not there" counts as no state. If the check itself fails, control goes on to
  // open the file, because create answers an absent state by storing a fresh one over this path.
  if (!fs::exists(path, ec) && !ec) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return state_error(operation, path, ec.message());
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return state_error(operation, path, "the file cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return state_error(operation, path, "the file cannot be read");
  if (is_blank(text.str())) return std::nullopt;
  auto state = ToolchainState::from_toml(text.str());
  if (!state) return state_error(operation, path, state.error());
  return *state;
}

// Writes all of `text` to `fd`.
bool write_all(int fd, std::string_view text) {
  // A single write may take only part of the text, so the loop drops what was taken and goes on
  // with the rest. An interrupted call is repeated, since it wrote nothing.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What `--version` of a server found in a folder the toolchain did not make
// says: nothing when it works, else why not.
std::optional<std::string> server_does_not_work(const fs::path& executable) {
  // The server is really started, in its own folder, since a file of the right name may still fail
  // to run here. The time limit keeps a hanging program from holding up the run, which has the
  // toolchain lock at this point, and the caps bound how much output is kept.
  process::SpawnOptions options;
  options.args = {"--version"};
  options.cwd = executable.parent_path();
  options.own_group = true;
  process::RunLimits limits;
  limits.limit = kVersionLimit;
  limits.out_cap = limits.err_cap = 4096;
  auto ran = process::run(executable, options, limits);
  if (!ran) return "`llama-server --version` could not be started: " + IoError::from_errno(ran.error().code).to_string();
  if (ran->timed_out) {
    return "`llama-server --version` did not end within " + std::to_string(kVersionLimit.count() / 1000) + " s";
  }
  if (!ran->status.success()) return "`llama-server --version` ended with " + ran->status.to_string();
  // The version line may come on either stream, so the error stream is taken first and standard
  // output only when that is empty. With no newline, find gives npos and the whole text is kept.
  std::string said = ran->err.empty() ? ran->out : ran->err;
  said = said.substr(0, said.find('\n'));
  log::info(kTarget, "{} works ({}); using it as installed", executable.string(), url::sanitize_utf8(said));
  return std::nullopt;
}

// Answers false when the folder cannot be examined, so that callers treat an unreadable folder as
// holding something and leave it alone.
bool is_empty_or_missing(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return !ec;
  return fs::is_empty(dir, ec) && !ec;
}

}  // namespace

// Bad configuration values go to fatal, while what can go wrong on the machine (folders, state
// file, backend) comes back as an error. No lock is taken here, although a first state file may be
// written.
std::expected<ToolchainRecipe, ModelServerError> ToolchainRecipe::create(RecipeConfig config) {
  if (config.project.empty()) fatal("Project name cannot be empty");
  if (config.repo_tag.empty()) fatal("Repo tag cannot be empty");
  if (config.fail_limit == 0) fatal("Fail limit must be greater than zero");
  for (const auto& arg : config.build_args) {
    if (arg.empty()) fatal("A build argument cannot be empty");
  }

  ArgSet build_args = config.build_args;
  auto backend = to_backend(config.compute_backend);
  if (!backend) return std::unexpected(backend.error());
  // settle moves only the executable's own folder and then resets the working folder. Shared
  // libraries built elsewhere in the tree would not come along, so they are linked in statically.
  build_args.insert("-DBUILD_SHARED_LIBS=OFF");
  // Passed in both cases rather than left to the project's default, so the choice is also part of
  // the arguments that fingerprint_matches compares.
  build_args.insert(*backend == ComputeBackend::Metal ? "-DGGML_METAL=ON" : "-DGGML_METAL=OFF");

  // Tag and backend are both in the name, so each pair gets its own folders, lock and state file.
  // Tag b100 gives a folder "llama_cpp_b100_" followed by the backend's display name, holding
  // working_dir and bin.
  std::string name = "llama_cpp_" + config.repo_tag + "_" + std::string(display_name(*backend));
  auto root = resolve_root_dir(config.project, config.install_dir);
  if (!root) return std::unexpected(root.error());
  auto working = ValidDir::create(root->path() / name / "working_dir");
  if (!working) return std::unexpected(working.error());
  auto bin = ValidDir::create(root->path() / name / "bin");
  if (!bin) return std::unexpected(bin.error());

  ToolchainRecipe recipe(*root, *working, *bin);
  recipe.toolchain_name_ = std::move(name);
  recipe.project_ = config.project;
  recipe.repo_url_ = std::move(config.repo_url);
  recipe.build_args_ = std::move(build_args);
  recipe.mode_ = config.mode;
  recipe.fail_limit_ = config.fail_limit;
  recipe.prebuilt_sha256_ = std::move(config.prebuilt_sha256);
  recipe.source_sha256_ = std::move(config.source_sha256);

  auto config_folder = config_dir(config.project);
  if (!config_folder) {
    return state_error("load toolchain state file", "the per-user configuration folder, from XDG_CONFIG_HOME or HOME",
                       "Failed to resolve platform-native configuration directory");
  }
  // The state file lies in the per-user configuration folder, not under the root. Two install
  // folders with the same project, tag and backend therefore share one file, and the toolchain_dir
  // recorded in it tells whose folders it describes.
  recipe.state_path_ = *config_folder / (recipe.toolchain_name_ + ".toml");
  auto state = load_state(recipe.state_path_);
  if (!state) return std::unexpected(state.error());
  if (*state) {
    recipe.state_ = std::move(**state);
  } else if (auto stored = recipe.store_cfg(); !stored) {
    return std::unexpected(stored.error());
  }
  // A stored tag or backend wins over the configured one; the configuration only fills gaps. After
  // this both are set, which install_prebuilt and build_from_source rely on when they dereference
  // the tag.
  if (!recipe.state_.repo_tag || recipe.state_.repo_tag->empty()) recipe.state_.repo_tag = config.repo_tag;
  if (!recipe.state_.compute_backend) recipe.state_.compute_backend = *backend;
  return recipe;
}

// The lock file sits beside the toolchain folder, so clearing the working and bin folders under
// the lock does not remove the file the lock is held on.
fs::path ToolchainRecipe::lock_path() const { return root_dir_.path() / (toolchain_name_ + ".lock"); }

std::expected<ToolchainLock, ModelServerError> ToolchainRecipe::lock_file(const runtime::CancellationToken& cancel) const {
  return ToolchainLock::acquire(lock_path(), root_dir_.path(), cancel);
}

// Meant to be called with the lock held, so that no other run changes the file between this read
// and the decisions based on it. When the file is missing or blank, the state in memory stays as
// it is.
std::expected<void, ModelServerError> ToolchainRecipe::reload_state() {
  auto state = load_state(state_path_);
  if (!state) return std::unexpected(state.error());
  if (!*state) return {};
  // Kept before the state is replaced, because a file may lack either key: the one that create
  // writes first is stored before the two are filled in.
  const std::optional<std::string> tag = state_.repo_tag;
  const std::optional<ComputeBackend> backend = state_.compute_backend;
  state_ = std::move(**state);
  if (!state_.repo_tag || state_.repo_tag->empty()) state_.repo_tag = tag;
  if (!state_.compute_backend) state_.compute_backend = backend;
  return {};
}

// Written under a temporary name and renamed over the file: a reader (the
// fast path of another process, say) never sees a part of it.
std::expected<void, ModelServerError> ToolchainRecipe::store_cfg() const {
  constexpr std::string_view operation = "save toolchain state file";
  std::error_code ec;
  fs::create_directories(state_path_.parent_path(), ec);
  if (ec) return state_error(operation, state_path_, ec.message());
  static std::atomic<unsigned> counter{0};
  // The name lies in the same folder as the state file, since a rename replaces a file in one step
  // only within one file system. Process id and counter keep writers apart, in this process and in
  // others: a first write by process 4711 ends in ".tmp-4711-0".
  const fs::path temporary =
      state_path_.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return state_error(operation, state_path_, IoError::from_errno(errno).to_string());
  // The data is flushed to disk before the rename, so that after a crash the final name does not
  // stand for content that was never written.
  bool written = write_all(fd, state_.to_toml()) && ::fsync(fd) == 0;
  // Saved at once, because close and unlink below can overwrite errno. A failing close is reported
  // only if everything before it worked, so the first error is the one returned.
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && ::rename(temporary.c_str(), state_path_.c_str()) != 0) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return state_error(operation, state_path_, IoError::from_errno(error).to_string());
  }
  return {};
}

fs::path ToolchainRecipe::toolchain_dir() const { return root_dir_.path() / toolchain_name_; }

// Compares the recorded path with the present one, so a state written for another install folder
// gives no right to clear this one. A state without a recorded folder owns nothing.
bool ToolchainRecipe::owns_folders() const {
  return state_.toolchain_dir && fs::path(*state_.toolchain_dir) == toolchain_dir();
}

// The one place that run and reset_toolchain go through to delete old content. Folders must be
// recorded as the toolchain's own or be empty; otherwise it refuses before anything is removed.
std::expected<void, ModelServerError> ToolchainRecipe::clear_folders() {
  // Empty folders hold nothing of anyone's (the state cannot record a path
  // that is not UTF-8, say).
  const bool empty = is_empty_or_missing(working_dir_.path()) && is_empty_or_missing(bin_dir_.path());
  if (!owns_folders() && !empty) {
    return std::unexpected(ModelServerError::Internal{"refusing to clear " + toolchain_dir().string() +
                                                      ", which the toolchain did not make"});
  }
  if (auto removed = remove_if_present(working_dir_); !removed) return removed;
  return remove_if_present(bin_dir_);
}

// Called by run only with the lock held and only for folders the state does not own. The three
// results are a path to use, nothing to go on with an attempt, and an error to stop.
std::expected<std::optional<fs::path>, ModelServerError> ToolchainRecipe::adopt_or_claim() {
  auto found = ValidFile::find_specific_file(bin_dir_, kExecutable);
  std::optional<std::string> broken =
      found ? server_does_not_work(found->path()) : std::optional<std::string>("there is none");
  if (!broken) {
    // Adoption is stored at once, but toolchain_dir stays as it was. The folder thus remains
    // someone else's and a later run still may not clear it.
    state_.status = BuildInstallStatus::Installed;
    state_.actual_build_args.clear();
    state_.fail_count = 0;
    if (auto stored = store_cfg(); !stored) return std::unexpected(stored.error());
    return found->path();
  }
  // Both folders have to be empty before they are claimed, because run clears them right after. A
  // leftover file in either one is enough to stop here.
  if (!is_empty_or_missing(bin_dir_.path()) || !is_empty_or_missing(working_dir_.path())) {
    return std::unexpected(ModelServerError::InvalidConfig{
        "toolchain folder", "no working llama-server in '" + url::sanitize_utf8(bin_dir_.path().string()) + "' (" +
                                *broken + "); the toolchain did not make '" +
                                url::sanitize_utf8(toolchain_dir().string()) + "' and leaves it as it is. " +
                                std::string(kSetUpHint)});
  }
  // Empty folders: what the toolchain puts there from now on is its own.
  const std::string folder = toolchain_dir().string();
  // The state file is TOML and so must be UTF-8; a path that sanitizing would change is not
  // recorded. The claim is only in memory here, and run stores it before the attempt starts.
  if (url::sanitize_utf8(folder) == folder) state_.toolchain_dir = folder;
  return std::nullopt;
}

// The folders go first: if they cannot be cleared, the stored state still describes what is there.
// toolchain_dir is kept, so the next run finds the folders still its own.
std::expected<void, ModelServerError> ToolchainRecipe::reset_toolchain() {
  if (auto cleared = clear_folders(); !cleared) return cleared;
  state_.status = BuildInstallStatus::NotBuiltOrInstalled;
  state_.fail_count = 0;
  return store_cfg();
}

// Tells whether the state fits what this recipe was asked for. It serves twice: installed uses it
// to accept an existing server, and settle uses it to check a fresh attempt before moving it into
// place.
std::expected<void, ModelServerError> ToolchainRecipe::fingerprint_matches() const {
  auto mismatch = [](std::string reason) { return std::unexpected(ModelServerError::Fingerprint{std::move(reason)}); };
  std::string found(member_name(state_.status));
  switch (mode_) {
    case BuildInstallMode::BuildOnly:
      if (state_.status != BuildInstallStatus::Built) return mismatch("expected built, found " + found);
      break;
    case BuildInstallMode::InstallOnly:
      if (state_.status != BuildInstallStatus::Installed) return mismatch("expected installed, found " + found);
      // A prebuilt server has no build arguments of this recipe, so the comparison below does not
      // apply in this mode.
      return {};
    case BuildInstallMode::BuildOrInstall:
      if (state_.status == BuildInstallStatus::NotBuiltOrInstalled) {
        return mismatch("expected built or installed, found " + found);
      }
      break;
  }
  // Equal sizes and every wanted argument present means the two sets are equal. Wanted {A, B}
  // against stored {A, C} fails on B; against {A, B, C} it fails on the size.
  bool same = build_args_.size() == state_.actual_build_args.size();
  for (const auto& arg : build_args_) same = same && state_.actual_build_args.contains(arg);
  if (!same) {
    return mismatch("expected build arguments " + debug_string(build_args_) + ", found " +
                    debug_string(state_.actual_build_args));
  }
  return {};
}

std::expected<fs::path, ModelServerError> ToolchainRecipe::install_prebuilt(const ValidDir& working_dir) {
  ComputeBackend backend = state_.compute_backend.value_or(ComputeBackend::Cpu);
  // This build's releases carry one CPU archive per platform.
  if (backend != ComputeBackend::Cpu) {
    return std::unexpected(ModelServerError::BackendUnavailable{
        "Llama.cpp prebuilt binary", kPlatformOs, kPlatformArch,
        "no prebuilt asset for " + std::string(display_name(backend)) + " on " + std::string(kPlatformOs) + "/" +
            std::string(kPlatformArch)});
  }
  const std::string& tag = *state_.repo_tag;
  // With tag b100 the address is the repository URL followed by
  // "/releases/download/b100/llama-b100-bin-linux-x86_64.tar.gz".
  std::string asset = "llama-" + tag + "-bin-" + std::string(kNativeTarget) + ".tar.gz";
  std::string address = repo_url_ + "/releases/download/" + tag + "/" + asset;
  if (auto fetched = download_and_extract_zip(address, working_dir.path(), "llama_cpp_binary", prebuilt_sha256_); !fetched) {
    return std::unexpected(fetched.error());
  }
  auto executable = ValidFile::find_specific_file(working_dir, kExecutable);
  if (!executable) return std::unexpected(executable.error());
  // Set in memory before settle runs, because its fingerprint check reads these fields. The file
  // still says that nothing is installed until run stores the success.
  state_.status = BuildInstallStatus::Installed;
  state_.actual_build_args.clear();
  return executable->path();
}

std::expected<fs::path, ModelServerError> ToolchainRecipe::build_from_source(const ValidDir& working_dir) {
  // The tools are checked before the download, so a machine that cannot build fails early. curl is
  // required unless exactly this argument is given; another spelling of it does not count.
  if (auto cmake = cmake_is_available(); !cmake) return std::unexpected(cmake.error());
  if (!build_args_.contains("-DLLAMA_CURL=OFF")) {
    if (auto curl = curl_is_available(); !curl) return std::unexpected(curl.error());
  }
  const std::string& tag = *state_.repo_tag;
  std::string address = repo_url_ + "/archive/refs/tags/" + tag + ".zip";
  if (auto fetched = download_and_extract_zip(address, working_dir.path(), "llama_cpp_repo", source_sha256_); !fetched) {
    return std::unexpected(fetched.error());
  }
  std::vector<std::string> args(build_args_.begin(), build_args_.end());
  if (auto configured = cmake_project_buildsystem(working_dir.path(), args); !configured) {
    return std::unexpected(configured.error());
  }
  if (auto built = cmake_build_project(working_dir.path()); !built) return std::unexpected(built.error());
  auto executable = ValidFile::find_specific_file(working_dir, kExecutable);
  if (!executable) return std::unexpected(executable.error());
  state_.status = BuildInstallStatus::Built;
  // Records what this build used, so a later recipe with other arguments sees a mismatch and
  // builds again.
  state_.actual_build_args = build_args_;
  std::printf("actual build args: %s\n", debug_string(state_.actual_build_args).c_str());
  std::printf("expected build args: %s\n", debug_string(build_args_).c_str());
  std::fflush(stdout);
  return executable->path();
}

std::expected<fs::path, ModelServerError> ToolchainRecipe::attempt() {
  switch (mode_) {
    case BuildInstallMode::BuildOnly: return build_from_source(working_dir_);
    case BuildInstallMode::InstallOnly: return install_prebuilt(working_dir_);
    case BuildInstallMode::BuildOrInstall: {
      auto built = build_from_source(working_dir_);
      if (built) return built;
      // install_prebuilt records no build arguments. With the wanted set emptied too, the
      // fingerprint check in settle compares two empty sets and lets the prebuilt server through.
      build_args_.clear();
      return install_prebuilt(working_dir_);
    }
  }
  return std::unexpected(ModelServerError::Internal{"unknown build mode"});
}

// Moves the executable's folder into place as the bin folder.
std::expected<fs::path, ModelServerError> ToolchainRecipe::settle(const fs::path& executable_path) {
  if (auto fits = fingerprint_matches(); !fits) return std::unexpected(fits.error());
  auto executable = ValidFile::create(executable_path);
  if (!executable) return std::unexpected(executable.error());
  if (auto made = executable->make_executable(); !made) return std::unexpected(made.error());
  fs::path source_dir = executable->path().parent_path();
  // A path without a parent gives an empty path, and the root directory is its own parent; neither
  // leaves a folder that could be moved.
  if (source_dir.empty() || source_dir == executable->path()) {
    return std::unexpected(ModelServerError::file_system(
        "get src_dir from src_binary", executable->path(),
        IoError::of_kind(IoKind::other, "Failed to determine parent directory of the binary")));
  }
  // A folder cannot be renamed over one that has content, so the old bin folder goes first. The
  // checks above come before this, so a rejected attempt does not reach the removal.
  if (auto removed = remove_if_present(bin_dir_); !removed) return std::unexpected(removed.error());
  std::error_code ec;
  fs::rename(source_dir, bin_dir_.path(), ec);
  if (ec) return std::unexpected(ModelServerError::file_system("move src_dir to bin_dir", bin_dir_.path(), ec));
  // Comes after the move, since the folder just moved normally lay inside the working folder. The
  // old executable path is no longer valid then, so the file is looked up again in bin.
  if (auto reset = working_dir_.reset(); !reset) return std::unexpected(reset.error());
  auto found = ValidFile::find_specific_file(bin_dir_, kExecutable);
  if (!found) return std::unexpected(found.error());
  return found->path();
}

ToolchainOutcome ToolchainRecipe::outcome(std::chrono::steady_clock::time_point started) const {
  ToolchainOutcome out;
  out.repo_tag = state_.repo_tag.value_or("");
  out.status = state_.status;
  out.compute_backend = state_.compute_backend.value_or(ComputeBackend::Cpu);
  out.duration = std::chrono::steady_clock::now() - started;
  return out;
}

// Needs both a server in the bin folder and a state that fits. Any failure simply means "not
// installed", and run goes on to the slower path.
std::optional<ToolchainOutcome> ToolchainRecipe::installed(std::chrono::steady_clock::time_point started) const {
  auto found = ValidFile::find_specific_file(bin_dir_, kExecutable);
  if (!found || !fingerprint_matches()) return std::nullopt;
  ToolchainOutcome out = outcome(started);
  out.executable_name = kExecutable;
  out.binary_path = found->path();
  return out;
}

std::expected<ToolchainOutcome, ModelServerError> ToolchainRecipe::run(const runtime::CancellationToken& cancel) {
  auto started = std::chrono::steady_clock::now();

  // The common case: a server that is already in place is returned without waiting for a run that
  // holds the lock.
  if (auto out = installed(started)) return std::move(*out);

  auto lock = lock_file(cancel);
  if (!lock) return std::unexpected(lock.error());
  // The run that held the lock before may have installed or adopted the
  // server meanwhile: its turn is judged by what that run left.
  if (auto reloaded = reload_state(); !reloaded) return std::unexpected(reloaded.error());
  if (auto out = installed(started)) return std::move(*out);

  // Folders this state did not fill are someone else's: a working server in
  // them is used as it is, anything else is left alone.
  if (!owns_folders()) {
    auto adopted = adopt_or_claim();
    if (!adopted) return std::unexpected(adopted.error());
    if (*adopted) {
      ToolchainOutcome out = outcome(started);
      out.executable_name = kExecutable;
      out.binary_path = **adopted;
      return out;
    }
  }

  if (auto cleared = clear_folders(); !cleared) return std::unexpected(cleared.error());
  // Stored before the attempt, so a run that is cut off leaves a file saying that nothing is
  // installed. The same write records newly claimed folders, which lets the next run clear their
  // half-finished content.
  state_.status = BuildInstallStatus::NotBuiltOrInstalled;
  if (auto stored = store_cfg(); !stored) return std::unexpected(stored.error());

  std::expected<fs::path, ModelServerError> result = attempt();
  if (!result) {
    log::error(kTarget, "Failed to run recipe for {}: {}", "llama_cpp", result.error().to_string());
  } else {
    // A failure while moving the server into place replaces the result, so below it counts as a
    // failed attempt just like a failed download or build.
    result = settle(*result);
  }

  if (result) {
    state_.fail_count = 0;
    if (auto stored = store_cfg(); !stored) return std::unexpected(stored.error());
    ToolchainOutcome out = outcome(started);
    out.executable_name = kExecutable;
    out.binary_path = *result;
    return out;
  }

  // Without a pinned digest this build cannot fetch the server at all; say
  // where it is expected and what puts it there.
  const std::string& pin = mode_ == BuildInstallMode::BuildOnly ? source_sha256_ : prebuilt_sha256_;
  auto* download = std::get_if<ModelServerError::DownloadFailed>(&result.error().value);
  if (download && pin.empty()) {
    download->text += "; no llama-server in '" + url::sanitize_utf8(bin_dir_.path().string()) + "'. " +
                      std::string(kSetUpHint);
  }
  state_.status = BuildInstallStatus::NotBuiltOrInstalled;
  // The count is a single byte, so it stops at 255 instead of wrapping round to 0.
  if (state_.fail_count < 255) ++state_.fail_count;
  // With a limit of 3, the first two failures are stored as 1 and 2. The third clears the folders
  // and sets the count back to 0, so a further purge takes three more.
  if (state_.fail_count < fail_limit_) {
    log::error(kTarget, " {} consecutive failures", state_.fail_count);
    if (auto stored = store_cfg(); !stored) return std::unexpected(stored.error());
  } else {
    log::error(kTarget, "{} consecutive failures - purging {} and starting fresh", state_.fail_count,
               root_dir_.path().string());
    if (auto reset = reset_toolchain(); !reset) return std::unexpected(reset.error());
  }
  ToolchainOutcome out = outcome(started);
  out.executable_name = "error";
  // A failed attempt returns as a value, so a caller has to look at the outcome's error, not only
  // at whether run returned one. Failures of the lock, the state file or the folders come back as
  // errors instead.
  out.error = std::move(result.error());
  return out;
}

}  // namespace olv::model_server
