#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/schema.h"
#include "platform/crypto/random.h"
#include "platform/docstore/legacy_markers.h"

namespace olv::dashboard_server::database {

namespace {

constexpr std::string_view kEngineName = "SQLite";

std::unexpected<DbError> io_error(std::string message) { return db_fail(DbErrorKind::storage, std::move(message)); }

std::string errno_text() { return std::strerror(errno); }

// Reads or writes all bytes, going on after interruptions.
bool read_all(int fd, std::uint8_t* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

DbResult<bool> has_legacy_rocksdb_markers(const std::filesystem::path& folder) {
  auto found = docstore::has_legacy_markers(folder);
  if (!found) return std::unexpected(from_store(found.error()));
  return *found;
}

DbResult<bool> reset_legacy_rocksdb_path(const std::filesystem::path& folder) {
  auto legacy = has_legacy_rocksdb_markers(folder);
  if (!legacy || !*legacy) return legacy;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) return io_error("Cannot remove " + folder.string() + ": " + ec.message());
  return true;
}

DbResult<void> ensure_store_path_is_fresh(const std::filesystem::path& folder) {
  auto legacy = has_legacy_rocksdb_markers(folder);
  if (!legacy) return std::unexpected(legacy.error());
  if (*legacy) {
    return io_error("Old RocksDB dashboard data detected at " + folder.string() +
                    ". Reset or migrate the local dashboard database before starting " + std::string(kEngineName) +
                    ".");
  }
  return {};
}

DbResult<std::shared_ptr<const Database>> open_local_file_db(const std::filesystem::path& folder,
                                                             const crypto::AeadKey& server_key) {
  if (auto r = reset_legacy_rocksdb_path(folder); !r) return std::unexpected(r.error());
  if (auto r = ensure_store_path_is_fresh(folder); !r) return std::unexpected(r.error());

  auto session = docstore::open_folder(folder);
  if (!session) return std::unexpected(from_store(session.error()));
  if (auto r = session->use("dashboard", "default"); !r) return std::unexpected(from_store(r.error()));
  // The store opens its file lazily; a short write transaction makes an
  // unusable folder fail here rather than at the first request.
  {
    auto probe = session->begin();
    if (!probe) return std::unexpected(from_store(probe.error()));
    if (auto r = probe->cancel(); !r) return std::unexpected(from_store(r.error()));
  }
  if (auto r = ensure_core_schema(*session); !r) return std::unexpected(r.error());
  return std::make_shared<const Database>(std::move(*session), server_key);
}

DbResult<void> init_local_file_db(const std::filesystem::path& folder, const crypto::AeadKey& server_key) {
  auto db = open_local_file_db(folder, server_key);
  if (!db) return std::unexpected(db.error());
  if (auto set = DATABASE.set(std::move(*db)); !set) {
    return db_fail(DbErrorKind::invalid_argument, "DATABASE already initialized!");
  }
  return {};
}

DbResult<crypto::AeadKey> load_or_create_server_key(const std::filesystem::path& file) {
  crypto::AeadKey key{};
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::uint8_t extra = 0;
    std::size_t got = 0, more = 0;
    const bool ok = read_all(fd, key.data(), key.size(), got) && read_all(fd, &extra, 1, more);
    ::close(fd);
    if (!ok) return io_error("Cannot read the server key " + file.string() + ": " + errno_text());
    if (got != key.size() || more != 0) return io_error("The server key " + file.string() + " is not 32 bytes long");
    return key;
  }
  if (errno != ENOENT) return io_error("Cannot open the server key " + file.string() + ": " + errno_text());

  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  crypto::random_bytes(key);
  // Written under a temporary name and linked in place, so that a crash never
  // leaves a short key behind and two starts at once agree on one key.
  const std::filesystem::path temporary = file.string() + ".tmp-" + std::to_string(::getpid());
  fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return io_error("Cannot create the server key " + file.string() + ": " + errno_text());
  const bool written = write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    return io_error("Cannot write the server key " + file.string() + ": " + errno_text());
  }
  const int linked = ::link(temporary.c_str(), file.c_str());
  const int link_errno = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    if (link_errno == EEXIST) return load_or_create_server_key(file);  // another start won
    errno = link_errno;
    return io_error("Cannot create the server key " + file.string() + ": " + errno_text());
  }
  return key;
}

DbResult<void> init_local_dashboard_db(const std::filesystem::path& data_dir) {
  auto key = load_or_create_server_key(data_dir / "dashboard_server.key");
  if (!key) return std::unexpected(key.error());
  return init_local_file_db(data_dir / kLocalDashboardDbFolder, *key);
}

}  // namespace olv::dashboard_server::database
