/*
 * Downloads a release archive, checks it against a pinned SHA-256 and unpacks it into a
 * destination folder. The address and pin are checked before any request, then a kept archive is
 * reused if its digest matches, and otherwise fetch_once runs up to kMaxAttempts times. Each
 * attempt hashes the bytes as it writes them and reports through an Attempt whether the archive
 * was saved, may be retried or failed for good. Unpacking starts only once the digest has matched,
 * and the archive file is deleted last.
 */
#include "olv-model-server/src/server/toolchain/zip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "olv-model-server/src/server/toolchain/extract.h"
#include "olv-model-server/src/server/types/fatal.h"
#include "platform/crypto/hex.h"
#include "platform/crypto/sha256.h"
#include "platform/http/client.h"
#include "platform/http/status_text.h"
#include "platform/log/log.h"
#include "platform/url/url.h"

namespace olv::model_server {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "olv_model_server::server::toolchain::zip";
constexpr int kMaxAttempts = 3;

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host.starts_with("127.") || host == "[::1]";
}

// Changes ASCII letters only. The pin is compared with to_hex output as plain text, so letter case
// would otherwise matter.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Hashes the file in 64 KiB pieces. An open or read failure gives nullopt, which compares unequal
// to any pin, so the caller treats an unreadable archive like a corrupted one.
std::optional<std::string> file_sha256(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  crypto::Sha256Hasher hasher;
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived; the same read is simply repeated.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    hasher.update(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return crypto::to_hex(hasher.finalize());
}

// One attempt's outcome: the archive is on disk, the attempt failed (and may
// be retried), or a fault that is not retried.
struct Attempt {
  // True only after a 200 reply whose body was received and written completely; digest is filled
  // in at the same point.
  bool saved = false;
  std::string failure;  // a retryable attempt's message, without the attempt count
  // Takes precedence over the other members: the caller returns it at once, without another
  // attempt.
  std::optional<ModelServerError> fatal_error;
  std::string digest;
};

Attempt fetch_once(const std::string& address, const fs::path& archive) {
  Attempt attempt;
  int fd = -1;
  int status = 0;
  crypto::Sha256Hasher hasher;

  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) {
    // Stored before the test, because the code after the stream sorts the outcome by status; 0
    // there means that no response head arrived.
    status = head.status;
    if (status != 200) return false;
    // O_TRUNC drops whatever an earlier attempt left behind, so the file holds the bytes of this
    // attempt alone, matching the fresh hasher.
    fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      attempt.fatal_error = ModelServerError::file_system("create destination file", archive, IoError::from_errno(errno));
      return false;
    }
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // write may accept only part of a chunk. Exactly the accepted bytes are hashed and dropped: of
    // 1000 bytes with 600 written, 600 are hashed and the loop goes on with 400.
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        attempt.fatal_error =
            ModelServerError::file_system("copy contents to destination file", archive, IoError::from_errno(errno));
        return false;
      }
      hasher.update(chunk.substr(0, static_cast<std::size_t>(n)));
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };

  // No time limit: a release archive may be large and the link slow.
  http::Client client;
  auto result = client.stream(http::Request::get(address), handlers);
  // A delayed write error can surface only at close, so its result counts. An error recorded
  // earlier is kept, being the first cause.
  if (fd >= 0 && ::close(fd) != 0 && !attempt.fatal_error) {
    attempt.fatal_error = ModelServerError::file_system("copy contents to destination file", archive, IoError::from_errno(errno));
  }
  // Tested before status, which is already 200 when creating or writing the file fails.
  if (attempt.fatal_error) return attempt;
  if (status == 200) {
    if (!result) {
      // The body broke off: the partial archive stays, and this is not retried.
      attempt.fatal_error = ModelServerError::file_system("copy contents to destination file", archive,
                                                          IoError::of_kind(IoKind::other, result.error().message));
      return attempt;
    }
    attempt.saved = true;
    attempt.digest = crypto::to_hex(hasher.finalize());
    return attempt;
  }
  // Client errors such as 404 are retried just like server errors; any other status but 200 is
  // reported by its status text below.
  if (status >= 400 && status <= 599) {
    attempt.failure = "Request error " + address + ": status code " + std::to_string(status);
  } else if (status != 0) {
    attempt.failure = "HTTP " + http::status_text(status);
  } else {
    attempt.failure = "Request error " + (result ? std::string("no response") : result.error().message);
  }
  return attempt;
}

}  // namespace

std::expected<void, ModelServerError> download_and_extract_zip(std::string_view address_view, const fs::path& destination,
                                                               std::string_view name, std::string_view sha256_hex) {
  std::string address(address_view);
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(ModelServerError::file_system("create working directory", destination, ec));

  // A wrong scheme is treated as a caller's mistake and aborts the process, whereas the refusals
  // further down are returned as errors.
  if (!address.starts_with("http")) fatal("download_zip expects an http/https URL");
  auto url = olv::url::parse(address);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) fatal("download_zip expects an http/https URL");
  // Plain http could be altered on the way; only a loopback mirror may use it.
  if (url->scheme() == "http" && !is_loopback_host(url->hostname())) {
    return std::unexpected(ModelServerError::DownloadFailed{"refusing plain http address " + address + ": use https"});
  }
  std::string pin = lower(sha256_hex);
  // 64 hex characters are the 32 bytes of a SHA-256. Only the length is tested here; text that is
  // not hex fails the digest comparison later.
  if (pin.size() != 64) {
    return std::unexpected(ModelServerError::DownloadFailed{"no pinned SHA-256 for " + address + "; refusing to download it"});
  }

  fs::path archive = destination / (std::string(name) + ".zip");
  bool have_archive = false;
  if (fs::exists(archive, ec)) {
    // The digest is compared first, so the ZIP check runs only on a file that matches the pin.
    if (file_sha256(archive) == pin && is_readable_zip(archive)) {
      have_archive = true;
    } else {
      log::warn(kTarget, "Cached archive {} is corrupted or incomplete; redownloading", archive.string());
      // The result is ignored, since fetch_once truncates a file that could not be removed.
      fs::remove(archive, ec);
    }
  }

  if (!have_archive) {
    std::string messages;
    for (int n = 1; n <= kMaxAttempts && !have_archive; ++n) {
      Attempt attempt = fetch_once(address, archive);
      if (attempt.fatal_error) return std::unexpected(std::move(*attempt.fatal_error));
      if (attempt.saved) {
        // A complete body with the wrong digest ends the call without a retry, and the file is
        // removed so that it is not left in the folder.
        if (attempt.digest != pin) {
          fs::remove(archive, ec);
          return std::unexpected(ModelServerError::DownloadFailed{"SHA-256 mismatch for " + address + ": expected " +
                                                                  pin + ", got " + attempt.digest});
        }
        have_archive = true;
        break;
      }
      std::string message =
          attempt.failure + " (attempt " + std::to_string(n) + "/" + std::to_string(kMaxAttempts) + ")";
      log::warn(kTarget, "{}", message);
      messages += (messages.empty() ? "" : "\n") + message;
      // 1 << n gives 2 s after the first attempt and 4 s after the second; after the last there is
      // nothing left to wait for.
      if (n < kMaxAttempts) std::this_thread::sleep_for(std::chrono::seconds(1 << n));
    }
    if (!have_archive) {
      return std::unexpected(ModelServerError::DownloadFailed{"Failed to download " + address + " after " +
                                                              std::to_string(kMaxAttempts) + " attempts:\n" + messages});
    }
  }

  // The address decides the format, because the local file is named .zip in both cases.
  auto unpacked = address.ends_with(".tar.gz") ? unpack_tar_gz(archive, destination) : unpack_zip(archive, destination);
  // A failed unpack leaves the archive in place, where a later call can find it.
  if (!unpacked) return unpacked;
  // remove returns false without setting ec when the file is already gone, so that case gets an
  // error code of its own.
  if (!fs::remove(archive, ec) || ec) {
    return std::unexpected(ModelServerError::file_system("remove archive file after extraction", archive,
                                                         ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  return {};
}

}  // namespace olv::model_server
