/*
 * Installs, replaces and removes extensions on disk and brings the in-memory registry into line
 * with the result. A dashboard install has two phases: a preparation without the lock that
 * downloads, verifies and unpacks into a staging folder inside the root, then a short locked phase
 * that swaps folders by renaming. Developer installs and uninstalls run under the lock from start
 * to end. Registry changes go through refresh_locked, which rediscovers the root and replaces the
 * table. Failures come back as text in std::expected, and staging folders are removed by the
 * destructor of the object that owns them.
 */
#include "src/extensions/management.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/crypto/hex.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/http/client.h"
#include "platform/http/status_text.h"
#include "platform/log/log.h"
#include "platform/url/utf8.h"
#include "src/extensions/developer_mount.h"
#include "src/extensions/discovery.h"
#include "src/extensions/file_io.h"
#include "src/extensions/native_assets.h"
#include "src/extensions/native_runner.h"
#include "src/extensions/native_slots.h"
#include "src/extensions/package.h"
#include "src/extensions/validate_extension.h"

namespace olv::extensions {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotInitialized = "extension manager root is not initialized";

// Returns a copy of the root, so the read handle is gone when the caller goes on. refresh_locked
// relies on this: it asks the same manager for a write handle a few steps later. An empty result
// means the root has not been set yet.
std::optional<fs::path> registry_root(const state::ExtensionManagerSlot& manager) {
  auto registry = manager->read();
  return registry->root;
}

// Claims a fresh folder directly under the root, so that later renames from it to the final place
// stay inside one directory tree. mkdir both tests and takes the name in one step, so two
// installations that draw the same name cannot share a folder: the loser gets EEXIST and draws
// again, up to 16 times. Other errors, such as a missing root or a full disk, would not change
// with a new name and end the loop at once.
std::expected<fs::path, std::string> create_staging(const fs::path& root) {
  static constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  int err = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto bytes = crypto::random_bytes(6);
    std::string name = ".tmp";
    // Each of the six bytes picks one of 62 characters, so byte 65 gives index 3, 'D'.
    // is_staging_name recognises exactly this shape, so the prefix, the length and the alphabet
    // must change in both places together.
    for (auto b : bytes) name += kAlnum[b % kAlnum.size()];
    const fs::path path = root / name;
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    err = errno;
    if (err != EEXIST) break;
  }
  return std::unexpected(fmt::format("failed to create extension staging directory: {}", std::strerror(err)));
}

// Streams the payload into `file` while hashing it; the hex digest. At most
// `limits.max_bytes` reach the disk, and a stalled transfer fails.
std::expected<std::string, std::string> download_payload(const std::string& url, const fs::path& file,
                                                         const PayloadLimits& limits) {
  // O_EXCL makes the open fail if the file is already there, so the digest covers everything the
  // file holds.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("failed to create staged payload archive: {}", std::strerror(errno)));
  crypto::Sha256Hasher hasher;
  int status = 0;
  std::uint64_t written = 0;
  bool too_large = false;
  std::optional<std::string> write_error;
  http::StreamHandlers handlers;
  // Keeps the status outside the handler, because the checks after the transfer need it even when
  // the stream itself ends in an error. Returning false for a status that is not a success refuses
  // the body, so an error page is not written as a payload.
  handlers.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    return head.ok();
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // The limit is tested before anything of the chunk is written, and `written` never exceeds
    // max_bytes, so the subtraction cannot wrap, whereas adding the two sizes could overflow. With
    // a limit of 100 and 90 bytes written, a chunk of 10 is accepted and one of 11 ends the
    // transfer.
    if (chunk.size() > limits.max_bytes - written) {
      too_large = true;
      return false;
    }
    written += chunk.size();
    hasher.update(chunk);
    // write may take fewer bytes than it was offered, so the loop drops what was taken and offers
    // the rest. A call interrupted by a signal is simply repeated.
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        write_error = std::strerror(errno);
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  auto request = http::Request::get(url);
  request.low_speed = http::Request::LowSpeed{limits.low_speed_bytes_per_second, limits.low_speed_seconds};
  auto head = http::Client().stream(request, handlers);
  // The descriptor is closed before any result is looked at, so none of the returns below leaves
  // it open. The result of close is kept because a delayed write error may show up only there.
  const bool closed = ::close(fd) == 0;
  // The order of these checks decides which message the user sees. A handler that returns false
  // also makes the stream end early, so the handler's own reasons (disk error, size, status) are
  // reported before the general transfer error.
  if (write_error) return std::unexpected(fmt::format("failed to write staged payload archive: {}", *write_error));
  if (too_large) {
    return std::unexpected(
        fmt::format("failed to read dashboard extension payload: larger than {} bytes", limits.max_bytes));
  }
  if (status != 0 && !(status >= 200 && status < 300)) {
    return std::unexpected(
        fmt::format("dashboard extension payload download failed with status: {}", http::status_text(status)));
  }
  if (!head) {
    // A status still at 0 means that no response head arrived, so the download never began;
    // otherwise the body broke off after a good head.
    if (status == 0) return std::unexpected(fmt::format("failed to download dashboard extension payload: {}", head.error().message));
    return std::unexpected(fmt::format("failed to read dashboard extension payload: {}", head.error().message));
  }
  if (!closed) return std::unexpected(fmt::format("failed to write staged payload archive: {}", std::strerror(errno)));
  auto digest = hasher.finalize();
  return crypto::to_hex(digest);
}

// ".tmp" and six random letters or digits: the name an installation gives its
// staging folder.
bool is_staging_name(std::string_view name) {
  // The length is four characters of prefix plus six random ones. \".tmpA1b2C3\" matches;
  // \".tmp-12345\" and \".tmpfile\" do not, so other hidden folders under the root are left alone
  // by the start-up cleanup.
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Errors are dropped on purpose of use: this runs in a destructor and in a noexcept move, where
// there is nobody to report to. What remains on disk can be picked up by
// remove_stale_staging_folders at the next start.
void remove_folder(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) { return fmt::format("{}", fmt::join(parts, sep)); }

// Until it ends no native call of the extension starts, and its waiting
// calls fail now: "extension '{id}' was {what}".
NativeSlots::Closed close_native_calls(const std::string& id, std::string_view what) {
  return {NativeSlots::shared(), id, fmt::format("extension '{}' was {}", id, what)};
}

// A `reinstalled` id is taken for a new installation even where it stays.
std::expected<void, std::string> refresh_locked(const state::ExtensionManagerSlot& manager,
                                                std::optional<std::string_view> reinstalled = std::nullopt) {
  // The caller must hold extensions_folder_lock, so that the folder does not change under
  // discovery by another routine here. Discovery runs without a registry handle, and the write
  // handle is taken just for the exchange of the table, so readers are not held up by disk access.
  auto root = registry_root(manager);
  if (!root) return std::unexpected(std::string(kNotInitialized));
  log::info("extensions::refresh", "refreshing extensions root_dir={}", root->string());
  auto found = discover_extensions(*root);
  if (!found) {
    log::error("extensions::refresh", "extension discovery failed during refresh root_dir={} error={}", root->string(),
               found.error());
    return std::unexpected(found.error());
  }
  std::vector<std::string> ids;
  for (const auto& [id, _] : *found) ids.push_back(id);
  log::info("extensions::refresh", "extension refresh discovered entries root_dir={} discovered_ids=[{}]",
            root->string(), join(ids, ", "));
  auto registry = manager->write();
  registry->replace_extensions(std::move(*found), reinstalled);
  return {};
}

// True when an entry stands at `path` that discovery takes for an
// extension, readable or broken; false for nothing there or a folder that is
// no extension.
bool holds_extension_entry(const fs::path& path) {
  // The entry itself is examined, without following a link, so a link whose target is gone still
  // counts as present. The load then has three outcomes: an error means a broken extension and
  // counts as true, a value means a readable one, and an empty value means a folder that is no
  // extension.
  if (!file_io::metadata(path, false)) return false;
  auto loaded = load_extension_entry(path);
  return !loaded || loaded->has_value();
}

// Compares whole path components, not characters: /ext/foo/src is inside /ext/foo, but /ext/foobar
// is not. Equal paths count as inside. Nothing is resolved on disk here, so links and \"..\" must
// be dealt with by the caller first.
bool same_or_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

// Being recursive, the lock lets a thread that already holds it call any of the routines here
// without blocking itself. The function-local static is created on first use, which also works
// during the start of other static objects.
std::recursive_mutex& extensions_folder_lock() {
  static std::recursive_mutex lock;
  return lock;
}

std::expected<void, std::string> refresh_extensions_internal(const state::ExtensionManagerSlot& manager) {
  std::lock_guard guard(extensions_folder_lock());
  return refresh_locked(manager);
}

// The staging path is exchanged for an empty one rather than merely moved, because a moved-from
// path has no guaranteed value. An empty staging_ is what tells the destructor of the source
// object that the folder now belongs to someone else.
PreparedDashboardExtension::PreparedDashboardExtension(PreparedDashboardExtension&& other) noexcept
    : request_(std::move(other.request_)),
      root_(std::move(other.root_)),
      staging_(std::exchange(other.staging_, {})),
      folder_(std::move(other.folder_)),
      id_(std::move(other.id_)) {}

// The folder held so far is deleted before the new one is taken over, or nothing would own it any
// more. The self test matters for the same reason: assigning an object to itself would delete its
// own staging folder.
PreparedDashboardExtension& PreparedDashboardExtension::operator=(PreparedDashboardExtension&& other) noexcept {
  if (this != &other) {
    if (!staging_.empty()) remove_folder(staging_);
    request_ = std::move(other.request_);
    root_ = std::move(other.root_);
    staging_ = std::exchange(other.staging_, {});
    folder_ = std::move(other.folder_);
    id_ = std::move(other.id_);
  }
  return *this;
}

PreparedDashboardExtension::~PreparedDashboardExtension() {
  if (!staging_.empty()) remove_folder(staging_);
}

// Each step guards the next one: the digest text is checked before anything is downloaded, the
// payload is checked before it is unpacked, and the manifest is checked before its id is recorded.
// folder_ and id_ are filled in last, so an object returned to the caller has passed all of it.
std::expected<PreparedDashboardExtension, std::string> prepare_dashboard_extension(
    const state::ExtensionManagerSlot& manager, const DashboardExtensionInstallRequest& request,
    const PayloadLimits& limits) {
  auto root_opt = registry_root(manager);
  if (!root_opt) return std::unexpected(std::string(kNotInitialized));
  PreparedDashboardExtension prepared;
  prepared.request_ = request;
  prepared.root_ = *root_opt;
  const fs::path& root = prepared.root_;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(fmt::format("failed to create extension root directory: {}", ec.message()));

  // The digests are later compared as text, so the expected one must be in a single letter case. A
  // value that still has capital A to F after normalisation is refused here, before the download,
  // instead of failing later as a mismatch.
  const std::string expected = normalize_sha256(request.payload_sha256);
  if (!is_sha256_hex(expected) || expected.find_first_of("ABCDEF") != std::string::npos) {
    return std::unexpected("payloadSha256 must be a 64-character hex SHA-256 digest");
  }

  // The payload goes straight to the staging folder while it is hashed; every
  // way out removes the folder again, so nothing new stays under the root.
  auto staging_path = create_staging(root);
  if (!staging_path) return std::unexpected(staging_path.error());
  // From this point `prepared` owns the folder, and each early return below deletes it through the
  // destructor.
  prepared.staging_ = *staging_path;
  const fs::path payload = prepared.staging_ / "payload.tar.xz";
  auto digest = download_payload(request.payload_url, payload, limits);
  if (!digest) return std::unexpected(digest.error());
  // The dashboard's digest is authoritative: no second opinion from the package host.
  if (*digest != expected) {
    return std::unexpected(
        fmt::format("dashboard extension payload SHA-256 mismatch: expected {}, got {}", expected, *digest));
  }

  const fs::path extracted = prepared.staging_ / "extracted";
  // The archive gets an empty folder of its own, apart from payload.tar.xz, so that the search for
  // the extension root does not meet the archive. The mode is narrowed by the umask, while the
  // enclosing staging folder stays at 0700.
  if (::mkdir(extracted.c_str(), 0777) != 0) {
    return std::unexpected(fmt::format("failed to create payload extraction directory: {}", std::strerror(errno)));
  }
  if (auto err = extract_dashboard_extension_archive(payload, extracted)) return std::unexpected(*err);
  auto found = find_single_extension_root(extracted);
  if (!found) return std::unexpected(found.error());
  auto report = validate_extension(found->string());
  if (!report.valid) {
    return std::unexpected(fmt::format("dashboard extension validation failed: {}", join(report.errors, "; ")));
  }
  auto manifest = load_manifest(*found);
  if (!manifest) return std::unexpected(manifest.error());
  // The id names the folder under the root that the installation will replace. Without this test a
  // package requested as one extension could take the place of another.
  if (manifest->id != request.extension_id) {
    return std::unexpected(fmt::format("dashboard extension manifest id mismatch: expected {}, got {}",
                                       request.extension_id, manifest->id));
  }
  prepared.folder_ = std::move(*found);
  prepared.id_ = manifest->id;
  return prepared;
}

// Takes `prepared` by value, so the staging folder goes away on return whatever the outcome,
// unless staging_ has been cleared. On success this also deletes the replaced version, which was
// moved into that folder. The sequence is: new version ready in staging, old version out, new
// version in, refresh; a failed step after the old version left tries to undo the earlier ones.
std::expected<ExtensionInfo, std::string> install_prepared_dashboard_extension(
    const state::ExtensionManagerSlot& manager, PreparedDashboardExtension prepared) {
  std::lock_guard guard(extensions_folder_lock());
  const fs::path target = prepared.root_ / prepared.id_;
  // The answer has three forms: an error, a developer mount, or anything else, including no folder
  // at all. A developer mount is refused, because replacing it would silently cut the developer's
  // working folder off.
  auto developer = is_developer_mount_folder(target);
  if (!developer) {
    return std::unexpected(fmt::format("read developer mount failed: {}: {}", target.string(), developer.error()));
  }
  if (*developer) {
    return std::unexpected(fmt::format("refusing to overwrite developer extension install: {}", prepared.id_));
  }

  // No call made to the version it replaces starts from here on.
  auto closed = close_native_calls(prepared.id_, "replaced");
  std::error_code ec;
  const fs::path prepared_install = prepared.staging_ / "prepared-install";
  // A rename is tried first because it needs no copying. If it fails, the folder is copied
  // instead, still inside staging, so the slow part is over before the installed version is
  // touched. The calls reuse `ec`, and each one resets it on success.
  fs::rename(prepared.folder_, prepared_install, ec);
  if (ec) {
    std::optional<std::string> fallback;
    fs::create_directories(prepared_install, ec);
    if (ec) {
      fallback = fmt::format("failed to create prepared install directory: {}", ec.message());
    } else {
      fallback = copy_dir_recursive(prepared.folder_, prepared_install);
    }
    if (fallback) return std::unexpected(fmt::format("failed to prepare extension install directory: {}", *fallback));
  }

  const fs::path previous = prepared.staging_ / "previous-install";
  const bool had_target = file_io::exists(target);
  // The old version has to leave first, since a directory cannot be renamed onto one that is not
  // empty. It is moved and not deleted, so it can return if a later step fails. Between the two
  // renames the target does not exist; the lock keeps a refresh from seeing that gap.
  if (had_target) {
    fs::rename(target, previous, ec);
    if (ec) return std::unexpected(fmt::format("failed to stage existing extension for replacement: {}", ec.message()));
  }
  // The earlier version back in place, and `error` as the answer. When it
  // cannot go back the staging folder that holds it is kept, and named.
  auto restore_previous = [&](std::string error) -> std::unexpected<std::string> {
    if (had_target) {
      std::error_code restore;
      fs::rename(previous, target, restore);
      if (restore) {
        // An empty staging_ stops the destructor from deleting the folder that now holds the one
        // remaining copy of the earlier version. The start-up cleanup spares it too, because it
        // finds previous-install inside.
        prepared.staging_.clear();
        error += fmt::format("; the earlier version could not be restored ({}) and is kept at {}", restore.message(),
                             previous.string());
      }
    }
    return std::unexpected(std::move(error));
  };
  fs::rename(prepared_install, target, ec);
  if (ec) return restore_previous(fmt::format("failed to install dashboard extension: {}", ec.message()));

  // When the refresh fails, the registry still has its old table. Moving the new folder out and
  // the old one back is therefore enough to make disk and table agree again.
  if (auto refreshed = refresh_locked(manager, prepared.id_); !refreshed) {
    // A failed installation leaves the folder as it found it: the new version
    // leaves with the staging folder.
    fs::rename(target, prepared.staging_ / "failed-install", ec);
    if (ec) {
      std::string error =
          fmt::format("{}; the new version could not be taken back: {}", refreshed.error(), ec.message());
      // The new version still occupies the target, so the earlier one has no place to return to
      // and stays in the staging folder, which is kept for it.
      if (had_target) {
        prepared.staging_.clear();
        error += fmt::format("; the earlier version is kept at {}", previous.string());
      }
      return std::unexpected(std::move(error));
    }
    return restore_previous(refreshed.error());
  }
  // The folder lock is still held, so no other routine here can replace the table between the
  // refresh and this lookup. A refresh can succeed without listing the id, hence the separate
  // test.
  auto registry = manager->read();
  auto it = registry->extensions.find(prepared.id_);
  if (it == registry->extensions.end()) {
    return std::unexpected(fmt::format("installed dashboard extension not found after refresh: {}", prepared.id_));
  }
  const DashboardExtensionInstallRequest& request = prepared.request_;
  log::info("extensions::dashboard_install",
            "installed dashboard extension dashboard_extension_id={} extension_id={} name={} version={}",
            request.dashboard_extension_id, request.extension_id, request.name, request.version);
  return loaded_extension_info(it->second);
}

// The download and the unpacking finish before the folder lock is taken, so a slow host does not
// hold up other installs, uninstalls or refreshes.
std::expected<ExtensionInfo, std::string> install_dashboard_extension_internal(
    const state::ExtensionManagerSlot& manager, const DashboardExtensionInstallRequest& request,
    const PayloadLimits& limits) {
  auto prepared = prepare_dashboard_extension(manager, request, limits);
  if (!prepared) return std::unexpected(prepared.error());
  return install_prepared_dashboard_extension(manager, std::move(*prepared));
}

// Works in two passes: the names are collected first and the folders removed afterwards, so the
// directory is not changed while it is being iterated. A root that cannot be opened, for example
// because it does not exist yet, leaves nothing to do. If reading breaks off halfway, the folders
// found so far are still handled.
void remove_stale_staging_folders(const fs::path& root) {
  std::vector<fs::path> staging;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_staging_name(it->path().filename().string())) staging.push_back(it->path());
  }
  for (const fs::path& path : staging) {
    // Looks at the entry without following it, so a link that happens to have a staging name is
    // skipped, as is a plain file.
    auto own = file_io::metadata(path, false);
    if (!own || !file_io::is_dir(*own)) continue;
    // A swap whose restoring rename failed left the earlier version here, and
    // its error named this place: keep it.
    if (file_io::metadata(path / "previous-install", false)) {
      log::warn("extensions::start", "keeping staging folder that holds an earlier version path={}", path.string());
      continue;
    }
    log::info("extensions::start", "removing stale extension staging folder path={}", path.string());
    remove_folder(path);
  }
}

std::expected<void, std::string> uninstall_extension_mount(const fs::path& root, const fs::path& mount_path,
                                                           const std::string& extension_id) {
  auto canonical_root = file_io::canonical(root);
  if (!canonical_root) return std::unexpected(fmt::format("canonicalize root failed: {}", canonical_root.error()));
  if (!mount_path.has_parent_path()) return std::unexpected("extension path has no parent");
  auto parent = file_io::canonical(mount_path.parent_path());
  if (!parent) return std::unexpected(fmt::format("canonicalize parent failed: {}", parent.error()));
  // The parent is compared, not the mount itself, because the mount may be a link that leads
  // elsewhere. With a root of /ext, /ext/foo passes, while /ext/foo/bar and /other/foo are
  // refused.
  if (*parent != *canonical_root) return std::unexpected("extension uninstall path traversal blocked");
  auto st = file_io::metadata(mount_path, false);
  if (!st) return std::unexpected(fmt::format("read extension mount metadata failed: {}", st.error()));
  std::error_code ec;
  // A link is removed by itself and what it points to stays. This must come before the path is
  // resolved below, or the recursive removal would be aimed at the link's target.
  if (file_io::is_link(*st)) {
    fs::remove(mount_path, ec);
    if (ec) {
      return std::unexpected(fmt::format("failed to remove developer extension '{}' at '{}': {}", extension_id,
                                         mount_path.string(), ec.message()));
    }
    return {};
  }
  auto canonical = file_io::canonical(mount_path);
  if (!canonical) return std::unexpected(fmt::format("canonicalize extension path failed: {}", canonical.error()));
  // The parent test alone would let a last component of \"..\" through, since the parent of
  // /ext/.. is /ext. Once resolved, that path lies outside the root and is refused here.
  if (!same_or_inside(*canonical, *canonical_root)) return std::unexpected("extension uninstall path traversal blocked");
  fs::remove_all(*canonical, ec);
  if (ec) {
    return std::unexpected(fmt::format("failed to remove extension '{}' at '{}': {}", extension_id,
                                       canonical->string(), ec.message()));
  }
  return {};
}

std::expected<void, std::string> uninstall_extension_internal(const state::ExtensionManagerSlot& manager,
                                                              const std::string& extension_id) {
  std::lock_guard guard(extensions_folder_lock());
  fs::path root;
  std::optional<LoadedExtension> extension;
  bool entry_registered = false;
  {
    auto registry = manager->read();
    if (!registry->root) return std::unexpected(std::string(kNotInitialized));
    root = *registry->root;
    if (auto it = registry->extensions.find(extension_id); it != registry->extensions.end()) {
      // The entry is copied, because the registry handle ends with this block and the refresh at
      // the end replaces the table. The block itself is needed so that refresh_locked can get its
      // write handle.
      extension = it->second;
    } else {
      const fs::path entry = root / extension_id;
      // Notes whether the folder of that name belongs to an extension registered under another id.
      // If folder foo holds extension bar, a request to uninstall foo is answered with \"not
      // found\", and bar must be named instead.
      for (const auto& [_, loaded] : registry->extensions) entry_registered |= loaded.mount_path == entry;
    }
  }
  if (!extension) {
    // An entry that discovery cannot take (a broken manifest or mount, an id
    // that clashes) still goes by its folder name; nothing of it is run.
    const fs::path entry = root / extension_id;
    // validate_extension_id returns a message when the id is bad, so a value here means refusal.
    // Its character set has no '/' and no '.', which keeps the joined path to a direct child of
    // the root before the disk is looked at.
    if (validate_extension_id(extension_id) || entry_registered || !holds_extension_entry(entry)) {
      return std::unexpected(fmt::format("extension not found: {}", extension_id));
    }
    if (auto removed = uninstall_extension_mount(root, entry, extension_id); !removed) return removed;
    return refresh_locked(manager);
  }
  // Its calls still waiting fail now and none starts while it goes; the
  // stop call runs outside the slots, so it never waits behind them.
  auto closed = close_native_calls(extension_id, "uninstalled");
  const ExtensionManifest& manifest = extension->manifest;
  if (manifest.has_permission("native_code") && manifest.native) {
    // An extension whose binaries do not offer the stop function has nothing to be asked, and its
    // removal goes straight on.
    if (auto binary = pick_native_binary(manifest.native->binaries, "olvdp.stop_server")) {
      json::Value args = json::Value::object();
      args["source"] = "uninstall_extension";
      auto stopped =
          invoke_native_binary(extension_id, extension->installed_path, *binary, "olvdp.stop_server", std::move(args));
      // A failed stop ends the uninstall with the files still in place, since the program may
      // still be running from them. `closed` ends with the return, so calls to the extension can
      // start again.
      if (!stopped) {
        return std::unexpected(fmt::format("failed to stop native process before uninstall for extension '{}': {}",
                                           extension_id, stopped.error()));
      }
    }
  }
  if (auto removed = uninstall_extension_mount(root, extension->mount_path, extension_id); !removed) return removed;
  return refresh_locked(manager);
}

std::expected<ExtensionInfo, std::string> install_developer_extension_from_path(
    const state::ExtensionManagerSlot& manager, const std::string& source_path) {
  constexpr std::string_view kLog = "extensions::developer_install";
  std::lock_guard guard(extensions_folder_lock());
  log::info(kLog, "developer extension install requested source_path={}", source_path);
  auto st = file_io::metadata(source_path, true);
  if (!st || !file_io::is_dir(*st)) {
    log::info(kLog, "developer extension source path is not a directory source_path={}", source_path);
    return std::unexpected(fmt::format("source path is not a directory: {}", source_path));
  }
  auto report = validate_extension(source_path);
  if (!report.valid) {
    log::info(kLog, "developer extension validation failed source_path={} errors=[{}]", source_path,
              join(report.errors, ", "));
    return std::unexpected(fmt::format("extension validation failed: {}", join(report.errors, "; ")));
  }
  log::info(kLog, "developer extension validation passed source_path={}", source_path);
  auto manifest = load_manifest(source_path);
  if (!manifest) return std::unexpected(manifest.error());
  log::info(kLog, "loaded developer extension manifest source_path={} extension_id={}", source_path, manifest->id);
  auto root = registry_root(manager);
  if (!root) return std::unexpected(std::string(kNotInitialized));
  const fs::path mount = *root / manifest->id;
  log::info(kLog, "preparing developer extension mount extension_id={} root_dir={} target_dir={}", manifest->id,
            root->string(), mount.string());

  // Clearing the mount must never remove the developer's own files: refuse a
  // source that is the mount, lies inside it or contains it.
  auto source = file_io::canonical(source_path);
  if (!source) return std::unexpected(fmt::format("canonicalize developer source path failed: {}", source.error()));
  std::error_code ec;
  // The mount often does not exist yet, and a strict canonical path would then fail. The weak form
  // resolves the part that exists and appends the rest. If even that fails, the unresolved path is
  // compared.
  fs::path mount_resolved = fs::weakly_canonical(mount, ec);
  if (ec) mount_resolved = mount;
  // The test runs in both directions. With a mount of /ext/foo, the source /ext/foo/src lies
  // inside it and the source /ext contains it; both are refused, as is /ext/foo itself.
  if (same_or_inside(*source, mount_resolved) || same_or_inside(mount_resolved, *source)) {
    return std::unexpected(
        fmt::format("developer source path must not be or overlap the extension mount path: {}", mount.string()));
  }

  // Done after the checks, so a refused request does not make waiting calls of the installed
  // version fail. It stays in force through the refresh, until this function returns.
  auto closed = close_native_calls(manifest->id, "replaced");
  if (auto cleared = remove_existing_extension_mount(mount); !cleared) return std::unexpected(cleared.error());
  if (auto created = create_developer_mount(source_path, mount); !created) return std::unexpected(created.error());
  log::info(kLog, "developer extension mount created extension_id={} target_dir={}", manifest->id, mount.string());
  if (auto refreshed = refresh_locked(manager, manifest->id); !refreshed) return std::unexpected(refreshed.error());

  auto registry = manager->read();
  std::vector<std::string> ids;
  for (const auto& [id, _] : registry->extensions) ids.push_back(id);
  log::info(kLog, "checking installed developer extension after refresh extension_id={} available_ids=[{}]",
            manifest->id, join(ids, ", "));
  auto it = registry->extensions.find(manifest->id);
  if (it == registry->extensions.end()) {
    return std::unexpected(fmt::format("installed developer extension not found after refresh: {}", manifest->id));
  }
  return loaded_extension_info(it->second);
}

}  // namespace olv::extensions
