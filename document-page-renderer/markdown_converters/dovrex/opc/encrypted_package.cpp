#include "document-page-renderer/markdown_converters/dovrex/opc/encrypted_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace olv::dovrex::opc {
namespace {

constexpr unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t kEntry = 128;
constexpr std::size_t kHeader = 512;  // the header sector; entries come after it

bool compound_header(const unsigned char* bytes, std::size_t size) {
  return size >= kHeader && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

// Which of the two streams a 128-byte directory entry is: its name in
// UTF-16LE, the name's length in bytes with the terminating null, its
// object type 2 (a stream).
struct Found {
  bool info = false;
  bool package = false;

  void look_at(const unsigned char* e) {
    if (e[66] != 2) return;
    const std::size_t length = static_cast<std::size_t>(e[64] | e[65] << 8);
    for (auto [name, flag] : {std::pair{std::string_view("EncryptionInfo"), &info},
                              std::pair{std::string_view("EncryptedPackage"), &package}}) {
      if (length != 2 * (name.size() + 1)) continue;
      bool same = e[2 * name.size()] == 0 && e[2 * name.size() + 1] == 0;
      for (std::size_t i = 0; same && i < name.size(); ++i) {
        same = e[2 * i] == static_cast<unsigned char>(name[i]) && e[2 * i + 1] == 0;
      }
      if (same) *flag = true;
    }
  }
  bool both() const { return info && package; }

  // The entries of `size` bytes that begin `offset` bytes into the file,
  // after the header.
  void look_through(const unsigned char* bytes, std::size_t size, std::size_t offset) {
    if (offset == 0 && !compound_header(bytes, size)) return;
    for (std::size_t at = offset == 0 ? kHeader : 0; at + kEntry <= size && !both(); at += kEntry) look_at(bytes + at);
  }
};

}  // namespace

bool is_encrypted_package(std::string_view bytes) {
  Found found;
  found.look_through(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0);
  return found.both();
}

bool is_encrypted_package_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Pieces of whole entries, so that every entry lies within one; a file
  // that does not begin as a compound file ends the reading.
  std::vector<unsigned char> piece(64 * 1024);
  Found found;
  for (std::size_t offset = 0; regular && !found.both(); offset += piece.size()) {
    std::size_t got = 0;
    while (got < piece.size()) {
      const ssize_t n = ::read(fd, piece.data() + got, piece.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (offset == 0 && !compound_header(piece.data(), got)) break;
    found.look_through(piece.data(), got, offset);
    if (got < piece.size()) break;
  }
  ::close(fd);
  return found.both();
}

}  // namespace olv::dovrex::opc
