#include "src/model_engine/model_tools/web_browsing/browser_profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/log/log.h"
#include "platform/process/identity.h"

namespace olv::model_engine::model_tools {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kProfileLog = "model_tools::browse_and_extract";
constexpr std::string_view kPrefix = "olv-browser-";
constexpr std::string_view kTempName = "t";
// The browser's singleton socket, "<TMPDIR>/org.chromium.Chromium.XXXXXX/
// SingletonSocket", must fit a socket address (107 bytes); the browser
// aborts otherwise.
constexpr std::size_t kLongestTempDir = 60;

// "<pid>-<start time>-": the owner, as a later process with the same id
// would not match it.
std::string owner_tag() {
  const pid_t self = ::getpid();
  return std::to_string(self) + "-" + std::to_string(process::start_time(self).value_or(0)) + "-";
}

// True when the folder name carries an owner that still runs, or no owner
// this code could have written (then it is not ours to remove).
bool owner_running(std::string_view name) {
  name.remove_prefix(kPrefix.size());
  std::uint64_t numbers[2] = {0, 0};
  for (auto& number : numbers) {
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (ec != std::errc() || end == name.data() + name.size() || *end != '-') return true;
    name.remove_prefix(static_cast<std::size_t>(end - name.data()) + 1);
  }
  return process::start_time(static_cast<pid_t>(numbers[0])) == numbers[1];
}

// The browser links "SingletonSocket" in its profile to the socket in its
// singleton folder; a folder outside the profile (the browser used the
// usual temp directory) goes with the profile.
void remove_singleton_folder(const fs::path& profile) {
  std::error_code ec;
  const fs::path socket = fs::read_symlink(profile / "SingletonSocket", ec);
  if (ec || !socket.is_absolute()) return;
  const fs::path folder = socket.parent_path();
  const std::string filename = folder.filename().string();
  std::string_view name = filename;
  if (name.starts_with('.')) name.remove_prefix(1);
  if (!name.starts_with("org.chromium.Chromium.") && !name.starts_with("com.google.Chrome.")) return;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  fs::remove_all(folder, ec);
}

// A folder of this user, not a link: what a profile of ours is.
bool ours(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::optional<fs::path> BrowserProfile::temp_dir() const {
  fs::path temp = path_ / kTempName;
  if (temp.string().size() > kLongestTempDir) return std::nullopt;
  return temp;
}

std::expected<BrowserProfile, std::string> BrowserProfile::create() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected("cannot create a browser profile folder");
  std::string pattern = (temp / (std::string(kPrefix) + owner_tag() + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::unexpected("cannot create a browser profile folder");
  BrowserProfile profile{fs::path(pattern)};
  if (auto temp = profile.temp_dir(); temp && !fs::create_directory(*temp, ec)) {
    return std::unexpected("cannot create a browser profile folder");
  }
  return profile;
}

BrowserProfile::~BrowserProfile() {
  if (path_.empty()) return;
  remove_singleton_folder(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void remove_stale_browser_profiles() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrefix) || !ours(it->path()) || owner_running(name)) continue;
    remove_singleton_folder(it->path());
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    if (removed) {
      log::warn(kProfileLog, "cannot remove a stale browser profile: {}", removed.message());
    } else {
      log::info(kProfileLog, "removed a stale browser profile");
    }
  }
}

}  // namespace olv::model_engine::model_tools
