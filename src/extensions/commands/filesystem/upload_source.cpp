/*
 * Chooses the content of an upload and hands it out through one read interface, whether it lies in
 * memory or in a file. The resolver accepts a single source, decodes or copies inline content, and
 * opens a file only after it is found among the user's picks. The resulting UploadSource keeps its
 * own read position, so it can be consumed once, from front to back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/crypto/base64.h"
#include "platform/url/utf8.h"
#include "src/extensions/commands/filesystem/file_dialog.h"
#include "src/extensions/commands/filesystem/upload.h"
#include "src/extensions/commands/filesystem/workspace_paths.h"
#include "src/utils/os_error.h"

namespace olv::extensions::filesystem {

namespace {

std::string os_text(int error) { return utils::os_error_text(std::error_code(error, std::generic_category())); }

}  // namespace

OLV_JSON_FIELDS_IO(UploadFileArgs)

UploadSource UploadSource::of_file(int fd, std::uint64_t size, std::optional<std::string> file_name) {
  UploadSource s;
  // The source takes over the descriptor here, so the caller must not close it afterwards.
  s.fd_.reset(fd);
  s.size_ = size;
  s.file_name_ = std::move(file_name);
  return s;
}

UploadSource UploadSource::of_bytes(std::vector<std::uint8_t> bytes) {
  UploadSource s;
  // The size is taken before the move, which may leave the vector empty.
  s.size_ = bytes.size();
  s.bytes_ = std::move(bytes);
  return s;
}

std::expected<std::size_t, std::string> UploadSource::read(std::uint8_t* out, std::size_t capacity) {
  // Having no descriptor marks an in-memory source. position_ never passes bytes_.size(), so the
  // subtraction can't wrap: 10 bytes read with capacity 4 give 4, 4, 2 and then 0.
  if (!fd_) {
    const std::size_t n = std::min(capacity, bytes_.size() - position_);
    std::memcpy(out, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  ssize_t n;
  // A signal that interrupts the call before any data arrives is no failure, so the read is
  // repeated. The descriptor itself keeps the file position.
  do {
    n = ::read(fd_.get(), out, capacity);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(os_text(errno));
  return static_cast<std::size_t>(n);
}

std::expected<UploadSource, std::string> resolve_extension_filesystem_upload_source(const UploadFileArgs& args,
                                                                                    std::string_view extension_id,
                                                                                    const host::PickedFiles* picked) {
  const auto file_path = normalize_optional_string(args.file_path);
  // A blank filePath counts as absent, but text and bytesBase64 count as soon as they are given,
  // so an empty text is a valid empty upload.
  const int present = (file_path ? 1 : 0) + (args.text ? 1 : 0) + (args.bytes_base64 ? 1 : 0);
  if (present != 1) {
    return std::unexpected("filesystem_upload_file requires exactly one of filePath, text, or bytesBase64");
  }
  if (args.text) return UploadSource::of_bytes(std::vector<std::uint8_t>(args.text->begin(), args.text->end()));
  if (args.bytes_base64) {
    auto bytes = crypto::base64_decode(*args.bytes_base64);
    if (!bytes) return std::unexpected("filesystem_upload_file invalid bytesBase64: " + bytes.error());
    return UploadSource::of_bytes(std::move(*bytes));
  }
  // file_path holds a value here: exactly one source is present and the other two have returned
  // above.
  if (!picked || !picked->contains(extension_id, *file_path)) {
    return std::unexpected("filesystem_upload_file filePath was not picked by the user for this extension");
  }
  // The picked canonical file itself is opened, not whatever the given path
  // leads to by now.
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(*file_path, ec);
  struct stat meta{};
  // The error comes from ec when canonical() failed, otherwise from errno as left by stat().
  if (ec || ::stat(canonical.c_str(), &meta) != 0) {
    return std::unexpected("filesystem_upload_file metadata failed: " + (ec ? utils::os_error_text(ec) : os_text(errno)));
  }
  // Non-blocking, and regular files only: a FIFO read under the client lock
  // could keep every dashboard user waiting for good.
  const int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected("filesystem_upload_file open failed: " + os_text(errno));
  struct stat opened{};
  // fstat examines the file behind the descriptor, whatever the name points to by now. No
  // UploadSource owns fd yet, so this branch closes it itself.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return std::unexpected("filesystem_upload_file open failed: not a regular file");
  }
  std::optional<std::string> name;
  // The name is taken from the path as given, so a picked link latest.csv that leads to data-7.csv
  // uploads as latest.csv. A name that is empty or not valid UTF-8 is left out, and the command
  // looks for one elsewhere.
  const std::string last = std::filesystem::path(*file_path).filename().string();
  if (!last.empty() && !url::utf8_error(last)) name = last;
  return UploadSource::of_file(fd, static_cast<std::uint64_t>(meta.st_size), std::move(name));
}

}  // namespace olv::extensions::filesystem
