/*
 * Unpacks tar.gz and ZIP archives with libarchive, passing each entry name through enclosed_name()
 * before anything is written for it. The tar route rewrites the entry's paths and lets
 * libarchive's disk writer create files, folders and links. The ZIP route drops the leading folder
 * and writes the files itself. They also differ in strictness: a name that leaves the destination
 * stops the tar route but is skipped by the ZIP route. Neither removes what it has already
 * written, so a failed call can leave a partly filled destination.
 */
#include "olv-model-server/src/server/toolchain/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace olv::model_server {
namespace {

namespace fs = std::filesystem;

using ReadArchive = std::unique_ptr<archive, int (*)(archive*)>;
using WriteArchive = std::unique_ptr<archive, int (*)(archive*)>;

constexpr std::size_t kReadBlock = 32 * 1024;

// libarchive returns null when no message is set, and a std::string must not be built from null.
// Copying the text also lets it outlive the archive that owns it.
std::string archive_message(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

std::unexpected<ModelServerError> fs_error(std::string_view operation, const fs::path& path, IoError source) {
  return std::unexpected(ModelServerError::file_system(operation, path, std::move(source)));
}

// Resolves "." and ".." in a relative path; none when it climbs above its start.
std::optional<fs::path> normalize_relative(const fs::path& path) {
  // Works on the text alone and does not touch the disk. "a/./b/../c" becomes "a/c"; in
  // "a/../../b" the second ".." finds the list empty, so there is no result.
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path out;
  for (const auto& part : parts) out /= part;
  return out;
}

// A link target seen from the link's own folder stays inside the destination.
bool link_stays_inside(const fs::path& link_name, std::string_view target) {
  // Absolute targets must go first: joining one with operator/ would discard the link's folder on
  // the left.
  if (target.empty() || target.front() == '/') return false;
  // For the link "lib/a.so" the target "../b.so" resolves to "b.so" and is accepted. For "a.so" at
  // the top the same target climbs out.
  return normalize_relative(link_name.parent_path() / fs::path(target)).has_value();
}

}  // namespace

std::optional<fs::path> enclosed_name(std::string_view name) {
  // A NUL would end the name early in c_str(), so the path opened would differ from the path
  // checked.
  if (name.empty() || name.find('\0') != std::string_view::npos || name.front() == '/') return std::nullopt;
  return normalize_relative(fs::path(name));
}

std::expected<void, ModelServerError> unpack_tar_gz(const fs::path& archive_path, const fs::path& destination) {
  auto unpack_error = [&](std::string message) { return fs_error("unpack tar archive", archive_path, IoError::of_kind(IoKind::other, std::move(message))); };

  // This open only serves to report a missing or unreadable file with its errno; libarchive opens
  // the file again by name.
  int probe = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) return fs_error("open tar.gz file", archive_path, IoError::from_errno(errno));
  ::close(probe);

  ReadArchive reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), kReadBlock) != ARCHIVE_OK) {
    return unpack_error(archive_message(reader.get()));
  }
  WriteArchive writer(archive_write_disk_new(), archive_write_free);
  // The name checks see only text, so the symlink flag covers what they cannot: an entry whose
  // path runs through a link already on disk. The PERM flag applies the entry's mode without the
  // umask.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // libarchive's codes fall with severity, so this stops on failed and fatal results and lets
    // warnings pass.
    if (rc < ARCHIVE_WARN) return unpack_error(archive_message(reader.get()));

    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    auto relative = enclosed_name(name);
    if (!relative) return unpack_error("archive entry \"" + name + "\" lies outside the destination");
    if (relative->empty()) continue;  // "./": the destination itself

    auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // A tar hard link names its target from the archive's top, so it is checked like an entry name
    // and put below the destination. A symbolic link's target counts from the link's own folder
    // and is stored unchanged.
    if (hardlink) {
      auto target = enclosed_name(hardlink);
      if (!target) return unpack_error("archive entry \"" + name + "\" links outside the destination");
      archive_entry_set_hardlink(entry, (destination / *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*relative, target)) {
        return unpack_error("archive entry \"" + name + "\" links outside the destination");
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return unpack_error("archive entry \"" + name + "\" is not a file, folder or link");
    }
    archive_entry_set_pathname(entry, (destination / *relative).c_str());
    // Drops the setuid, setgid and sticky bits: 04755 becomes 0755.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return unpack_error(archive_message(writer.get()));
    // A hard link shares the contents of its target, so no data is copied for it even if the entry
    // states a size.
    if (archive_entry_size(entry) > 0 && !hardlink) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((rc = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
          return unpack_error(archive_message(writer.get()));
        }
      }
      // The loop ends on anything but OK, so even a warning while reading data fails here; only
      // the end of the data counts as success.
      if (rc != ARCHIVE_EOF) return unpack_error(archive_message(reader.get()));
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return unpack_error(archive_message(writer.get()));
  }
  // Closing applies folder times and modes that the writer held back until the contents were in
  // place, so its result matters. Here a warning is a failure too.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return unpack_error(archive_message(writer.get()));
  return {};
}

// Walks the entry headers to the end without reading the contents, so no content checksum is
// compared.
bool is_readable_zip(const fs::path& archive_path) {
  ReadArchive reader(archive_read_new(), archive_read_free);
  // The seekable reader starts from the directory at the end of the file, so a download that was
  // cut short is noticed.
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), kReadBlock) != ARCHIVE_OK) return false;
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) return true;
    if (rc < ARCHIVE_WARN) return false;
  }
}

std::expected<void, ModelServerError> unpack_zip(const fs::path& archive_path, const fs::path& destination) {
  int probe = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) return fs_error("open zip file", archive_path, IoError::from_errno(errno));
  ::close(probe);

  ReadArchive reader(archive_read_new(), archive_read_free);
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), kReadBlock) != ARCHIVE_OK) {
    return fs_error("read zip archive", archive_path, IoError::of_kind(IoKind::invalid_data, archive_message(reader.get())));
  }

  archive_entry* entry = nullptr;
  bool first = true;
  while (true) {
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      // A directory that cannot be read fails before the first entry.
      return fs_error(first ? "read zip archive" : "read entry from zip archive", archive_path,
                      IoError::of_kind(IoKind::invalid_data, archive_message(reader.get())));
    }
    first = false;

    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    auto relative = enclosed_name(name);
    // enclosed_name() gives none for an empty name, so this skip also guarantees that name.back()
    // below has a character to read.
    if (!relative || relative->empty()) continue;
    // Without the first component; a single component stays whole.
    fs::path shortened;
    // The count is taken on the cleaned path: "top/bin/x" becomes "bin/x", "./top/x" becomes "x",
    // and "readme" stays. The entry "top/" has just one component, so it creates a folder "top".
    auto it = relative->begin();
    if (std::distance(relative->begin(), relative->end()) > 1) ++it;
    for (; it != relative->end(); ++it) shortened /= *it;
    fs::path output = destination / shortened;

    std::error_code ec;
    // The slash is looked for in the raw name because cleaning the path removes it.
    bool is_folder = name.back() == '/' || archive_entry_filetype(entry) == AE_IFDIR;
    if (is_folder) {
      fs::create_directories(output, ec);
      if (ec) return std::unexpected(ModelServerError::file_system("create directory from zip entry", output, ec));
      continue;
    }
    // A ZIP need not list its folders, so the parents are made for each file.
    fs::create_directories(output.parent_path(), ec);
    if (ec) {
      return std::unexpected(ModelServerError::file_system("create parent directory from zip entry", output.parent_path(), ec));
    }
    // An existing file is emptied and overwritten, but a symbolic link in the last position makes
    // the open fail.
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fs_error("create file from zip entry", output, IoError::from_errno(errno));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    std::optional<IoError> copy_error;
    while ((rc = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      // Each block carries its own offset, so gaps between blocks are left as holes and need no
      // writing.
      if (::pwrite(fd, block, size, offset) != static_cast<ssize_t>(size)) {
        copy_error = IoError::from_errno(errno);
        break;
      }
    }
    if (!copy_error && rc != ARCHIVE_EOF) copy_error = IoError::of_kind(IoKind::invalid_data, archive_message(reader.get()));
    if (copy_error) {
      ::close(fd);
      return fs_error("copy contents from zip entry", output, *copy_error);
    }
    // Sets the mode through the open descriptor, so the umask that trimmed the 0666 above has no
    // effect on the final bits.
    if (::fchmod(fd, archive_entry_perm(entry) & 0777) != 0) {
      // close() may change errno, so it is saved first.
      int e = errno;
      ::close(fd);
      return fs_error("set Unix permissions from zip entry", output, IoError::from_errno(e));
    }
    ::close(fd);
  }
  return {};
}

}  // namespace olv::model_server
