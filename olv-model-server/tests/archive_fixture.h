/*
 * Builds small tar.gz or zip archives in memory with libarchive, including entries an ordinary
 * archiver would not write, such as `../e` or a link to an absolute path. A test lists its
 * entries, and one function writes them in that order into a fixed buffer and returns the bytes
 * written.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace olv::model_server::testing {

// One entry of a test archive.
struct Entry {
  enum class Type { file, folder, symlink, hardlink };
  std::string name;
  std::string content;  // file: the bytes; symlink/hardlink: the target
  unsigned mode = 0644;
  Type type = Type::file;
};

enum class ArchiveKind { tar_gz, zip };

// The bytes of an archive holding the entries in order.
inline std::string make_archive(ArchiveKind kind, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  if (kind == ArchiveKind::tar_gz) {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  } else {
    archive_write_set_format_zip(a);
  }
  // The buffer does not grow, so the finished archive has to fit in 1 MiB.
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.type) {
      case Entry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Type::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case Entry::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::Type::hardlink:
        // A hard link is a regular file entry with a target and no size; the target is named by
        // its path in the archive.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    // For links, content is the target and already sits in the header, so no data follows.
    if (e.type == Entry::Type::file && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and writes the trailer, so `used` is final only after this
  // call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

}  // namespace olv::model_server::testing
