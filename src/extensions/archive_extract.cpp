// The payload archive reader: xz decoding on the fly and a tar reader of our
// own, so that the entry's real type flag decides (contiguous, sparse and
// global-header entries are refused, not taken as regular files).

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform/os/unique_fd.h"
#include "src/extensions/developer_mount.h"
#include "src/extensions/package.h"

namespace olv::extensions {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// An xz stream read through an 8 KiB file buffer, delivering exact byte counts.
// Every byte it delivers (headers, extended records, entry data, padding)
// counts against one budget, and the decoder's own memory is bounded: a small
// archive may otherwise declare gigabytes of data or a dictionary of 4 GiB.
class XzInput {
 public:
  // The descriptor is borrowed: it is not closed here and must stay open as long as this object
  // reads.
  explicit XzInput(int fd) : fd_(fd) {}
  // lzma_end also accepts a stream that is merely set to LZMA_STREAM_INIT, so this holds when
  // start() was not called or failed.
  ~XzInput() { lzma_end(&stream_); }

  // Must succeed before the first read(). With no flags set, the decoder stops after a single xz
  // stream and does not go on to a concatenated one.
  std::optional<std::string> start() {
    if (lzma_stream_decoder(&stream_, kDecoderMemoryLimit, 0) != LZMA_OK) return "cannot start the xz decoder";
    return std::nullopt;
  }

  // Fills `out` completely; the error names a truncated or corrupt stream.
  std::optional<std::string> read(std::uint8_t* out, std::size_t size) {
    // decoded_ never exceeds the budget, so the subtraction cannot wrap, whereas adding size to
    // decoded_ could. The full size is charged before decoding, so an oversized request fails
    // without producing a byte.
    if (size > kDecodedBudget - decoded_) return "archive decodes to more than 1 GiB";
    decoded_ += size;
    stream_.next_out = out;
    stream_.avail_out = size;
    while (stream_.avail_out > 0) {
      // Reached only while bytes are still owed, so a stream that ends exactly with the last
      // requested byte is a success.
      if (finished_) return "unexpected end of archive";
      // Input left over from the previous call is used up first; the file is read again only when
      // the decoder has none.
      if (stream_.avail_in == 0 && !eof_) {
        ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return errno_text(errno);
        }
        if (n == 0) eof_ = true;
        stream_.next_in = buffer_.data();
        stream_.avail_in = static_cast<std::size_t>(n);
      }
      // LZMA_FINISH tells the decoder that no more input will come. A cut-off stream then ends in
      // LZMA_BUF_ERROR once no progress is possible, instead of looping here for ever.
      lzma_ret ret = lzma_code(&stream_, eof_ ? LZMA_FINISH : LZMA_RUN);
      if (ret == LZMA_STREAM_END) {
        finished_ = true;
        continue;
      }
      if (ret != LZMA_OK) return xz_error(ret);
    }
    return std::nullopt;
  }

  // Goes through read(), so skipped bytes count against the budget too. Skipping 20000 bytes takes
  // steps of 8192, 8192 and 3616.
  std::optional<std::string> skip(std::uint64_t size) {
    std::array<std::uint8_t, 8192> scratch{};
    while (size > 0) {
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, scratch.size()));
      if (auto err = read(scratch.data(), step)) return err;
      size -= step;
    }
    return std::nullopt;
  }

  bool at_stream_end() const { return finished_; }

 private:
  static std::string xz_error(lzma_ret ret) {
    switch (ret) {
      case LZMA_FORMAT_ERROR: return "xz: file format not recognized";
      case LZMA_DATA_ERROR: return "xz: compressed data is corrupt";
      case LZMA_BUF_ERROR: return "xz: unexpected end of input";
      case LZMA_MEM_ERROR: return "xz: cannot allocate memory";
      case LZMA_MEMLIMIT_ERROR: return "xz: the stream needs more memory than 256 MiB to decode";
      case LZMA_OPTIONS_ERROR: return "xz: unsupported options";
      default: return fmt::format("xz: decoder error {}", static_cast<int>(ret));
    }
  }

  // xz -9 needs 65 MiB to decode.
  static constexpr std::uint64_t kDecoderMemoryLimit = std::uint64_t{256} << 20;
  // The messages for this limit and for the decoder memory spell out their sizes, so changing a
  // constant means changing its text as well.
  static constexpr std::uint64_t kDecodedBudget = std::uint64_t{1} << 30;

  int fd_;
  std::uint64_t decoded_ = 0;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  // stream_.next_in points into this array between calls, so the object has to stay where it is
  // while in use.
  std::array<std::uint8_t, 8192> buffer_{};
  bool eof_ = false;
  bool finished_ = false;
};

constexpr std::size_t kBlock = 512;

// Rounds up to whole tar blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

// A tar text field that fills its whole width has no terminating NUL, so the length bounds the
// scan.
std::string field(const std::uint8_t* p, std::size_t len) {
  std::size_t n = 0;
  while (n < len && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Octal (ustar) or base-256 (GNU) number field.
std::optional<std::uint64_t> number(const std::uint8_t* p, std::size_t len) {
  // The top bit of the first byte marks base-256, most significant byte first. A field ending in
  // the bytes 2 and 0, with zeros between them and the marker, gives 2 * 256 + 0 = 512.
  if (p[0] & 0x80) {
    if (p[0] & 0x40) return std::nullopt;  // negative
    std::uint64_t value = p[0] & 0x3f;
    for (std::size_t i = 1; i < len; ++i) {
      if (value > (std::numeric_limits<std::uint64_t>::max() >> 8)) return std::nullopt;
      value = (value << 8) | p[i];
    }
    return value;
  }
  std::uint64_t value = 0;
  std::size_t i = 0;
  // Leading spaces are passed over, and a NUL before any digit means an empty field, read as 0.
  while (i < len && (p[i] == ' ' || p[i] == 0)) {
    if (p[i] == 0) return 0;
    ++i;
  }
  // Stops at the first byte that is not an octal digit, normally the closing space or NUL.
  // "00000001000" gives 512. The test before each step keeps the multiplication by 8 from
  // overflowing.
  for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(p[i] - '0');
  }
  return value;
}

bool checksum_ok(const std::uint8_t* h) {
  auto stored = number(h + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  // The sum is defined with the checksum's own eight bytes taken as spaces, since its value is not
  // known while the sum is being formed.
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == *stored;
}

struct Entry {
  char type = '0';
  std::string path;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;
  std::int64_t mtime = 0;
};

// PAX records "<len> key=value\n"; only path, size and mtime matter here.
std::optional<std::string> apply_pax(const std::string& data, std::optional<std::string>& path,
                                     std::optional<std::uint64_t>& size, std::optional<std::int64_t>& mtime) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t space = data.find(' ', pos);
    if (space == std::string::npos) return "malformed pax extended header";
    std::uint64_t len = 0;
    // The length counts the whole record, its own digits and the newline included: "17
    // path=dir/file\n" is 17 bytes. Refusing a value above the data size after each digit also
    // keeps len from overflowing.
    for (std::size_t i = pos; i < space; ++i) {
      if (data[i] < '0' || data[i] > '9') return "malformed pax extended header";
      len = len * 10 + static_cast<std::uint64_t>(data[i] - '0');
      if (len > data.size()) return "malformed pax extended header";
    }
    // The newline test also proves that the record reaches past the space, because the bytes up to
    // there are digits and the space itself. The length passed to substr below therefore cannot go
    // negative.
    if (len == 0 || pos + len > data.size() || data[pos + len - 1] != '\n') return "malformed pax extended header";
    std::string record = data.substr(space + 1, pos + len - space - 2);
    pos += len;
    // Split at the first '=', so a value may contain further ones.
    std::size_t eq = record.find('=');
    if (eq == std::string::npos) return "malformed pax extended header";
    std::string key = record.substr(0, eq);
    std::string value = record.substr(eq + 1);
    if (key == "path") {
      path = value;
    } else if (key == "size") {
      std::uint64_t v = 0;
      for (char c : value) {
        if (c < '0' || c > '9' || v > std::numeric_limits<std::uint64_t>::max() / 10) return "malformed pax size";
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      size = v;
    } else if (key == "mtime") {
      try {
        // PAX times may carry a fraction, which the cast drops: "12.75" becomes 12.
        mtime = static_cast<std::int64_t>(std::stod(value));
      } catch (...) {
        return "malformed pax mtime";
      }
    }
  }
  return std::nullopt;
}

enum class Next { entry, end };

// Reads headers until an entry that counts (long-name, long-link and per-entry
// PAX records are folded into it) or the end marker.
std::expected<Next, std::string> next_entry(XzInput& in, Entry& out) {
  // These overrides live for one call only, so they apply to the entry that follows them and
  // cannot leak into a later one. The caller must have consumed the previous entry's data and
  // padding, or the next read would not start at a header.
  std::optional<std::string> long_path;
  std::optional<std::string> pax_path;
  std::optional<std::uint64_t> pax_size;
  std::optional<std::int64_t> pax_mtime;
  std::array<std::uint8_t, kBlock> h{};
  while (true) {
    if (auto err = in.read(h.data(), h.size())) return std::unexpected(*err);
    // Tested before the checksum, which a zero block would fail: its stored value is 0, but the
    // eight assumed spaces add up to 256. The first zero block is taken as the end.
    bool zero = true;
    for (auto b : h) zero = zero && b == 0;
    if (zero) return Next::end;
    if (!checksum_ok(h.data())) return std::unexpected("invalid tar header checksum");
    auto size = number(h.data() + 124, 12);
    if (!size) return std::unexpected("invalid tar header size");
    char type = static_cast<char>(h[156]);
    // A long link name ('K') is read and dropped, since links are refused by the caller. A global
    // header ('g') is not folded in; it comes out as an entry of its own and is refused there.
    if (type == 'L' || type == 'K' || type == 'x') {
      if (*size > 16 * 1024 * 1024) return std::unexpected("tar extension header is too large");
      // Reads the padding along with the data to stay on a block boundary, then cuts it off: a
      // size of 600 reads 1024 bytes and keeps 600.
      std::string data(padded(*size), '\0');
      if (auto err = in.read(reinterpret_cast<std::uint8_t*>(data.data()), data.size())) return std::unexpected(*err);
      data.resize(*size);
      if (type == 'L') {
        long_path = field(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
      } else if (type == 'x') {
        if (auto err = apply_pax(data, pax_path, pax_size, pax_mtime)) return std::unexpected(*err);
      }
      continue;
    }
    out.type = type;
    // A PAX size replaces the header's and so decides how many data bytes are taken from the
    // stream.
    out.size = pax_size.value_or(*size);
    out.mode = static_cast<std::uint32_t>(number(h.data() + 100, 8).value_or(0));
    out.mtime = pax_mtime.value_or(static_cast<std::int64_t>(number(h.data() + 136, 12).value_or(0)));
    // A PAX path wins over a GNU long name, and either one wins over the fixed header fields.
    if (pax_path) {
      out.path = *pax_path;
    } else if (long_path) {
      out.path = *long_path;
    } else {
      std::string name = field(h.data(), 100);
      // The prefix field exists only in ustar headers. Prefix "a/b" and name "c" give "a/b/c";
      // without the magic those bytes are not read as a path.
      bool ustar = std::memcmp(h.data() + 257, "ustar", 5) == 0;
      std::string prefix = ustar ? field(h.data() + 345, 155) : std::string();
      out.path = prefix.empty() ? name : prefix + "/" + name;
    }
    return Next::entry;
  }
}

// Consumes exactly the entry's data and its padding, leaving the stream at the next header. A
// directory at the target passes the unlink check but then makes open fail.
std::optional<std::string> write_file(XzInput& in, const fs::path& target, const Entry& entry) {
  // A later entry with the same path wins; never write through what stands there.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT && errno != EISDIR) {
    return fmt::format("failed to unpack archive entry: {}", errno_text(errno));
  }
  // Created for the owner alone; the archive's mode is applied only after the content is complete.
  os::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fmt::format("failed to unpack archive entry: {}", errno_text(errno));
  std::array<std::uint8_t, 65536> buffer{};
  std::uint64_t left = entry.size;
  while (left > 0) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    if (auto err = in.read(buffer.data(), step)) return fmt::format("failed to unpack archive entry: {}", *err);
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the rest is offered again until the step is
    // done.
    while (done < step) {
      ssize_t n = ::write(out.get(), buffer.data() + done, step - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fmt::format("failed to unpack archive entry: {}", errno_text(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    left -= step;
  }
  if (auto err = in.skip(padded(entry.size) - entry.size)) return fmt::format("failed to unpack archive entry: {}", *err);
  // Group and other never get write access to extension files.
  if (::fchmod(out.get(), static_cast<mode_t>(entry.mode & 0755)) != 0) {
    return fmt::format("failed to unpack archive entry: {}", errno_text(errno));
  }
  // Set last, because each write would move the modification time again. Access time gets the same
  // value.
  timespec times[2] = {{static_cast<time_t>(entry.mtime), 0}, {static_cast<time_t>(entry.mtime), 0}};
  if (::futimens(out.get(), times) != 0) return fmt::format("failed to unpack archive entry: {}", errno_text(errno));
  return std::nullopt;
}

// Compares whole path components, so "/a/bc" is not inside "/a/b" although the text begins alike.
// A path counts as inside itself.
bool inside(const fs::path& target, const fs::path& base) {
  auto t = target.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++t) {
    if (t == target.end() || *t != *b) return false;
  }
  return true;
}

}  // namespace

// Unpacks entry by entry in archive order and returns an empty optional on success. The
// destination must already exist. Nothing is rolled back: when an entry is refused, those before
// it are already on disk.
std::optional<std::string> extract_dashboard_extension_archive(const fs::path& archive, const fs::path& destination) {
  os::UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fmt::format("failed to open dashboard extension archive: {}", errno_text(errno));

  std::error_code ec;
  // Each target is built from this resolved path, so the component comparison in inside() works on
  // the same spelling.
  const fs::path base = fs::canonical(destination, ec);
  if (ec) return fmt::format("failed to canonicalize extraction directory: {}", ec.message());

  XzInput in(file.get());
  if (auto err = in.start()) return fmt::format("failed to read dashboard extension archive: {}", *err);

  std::size_t count = 0;
  std::uint64_t total = 0;
  while (true) {
    Entry entry;
    auto next = next_entry(in, entry);
    // The end marker is looked at before the limit, so an archive with exactly kMaxArchiveEntries
    // entries is accepted. The limit in turn comes before the read error, which it hides once the
    // count is reached.
    if (next && *next == Next::end) return std::nullopt;
    if (count >= kMaxArchiveEntries) return "dashboard extension archive contains too many entries";
    if (!next) return fmt::format("failed to read archive entry: {}", next.error());

    // Old tar writers mark a regular file with a NUL type instead of '0'.
    const bool is_file = entry.type == '0' || entry.type == '\0';
    const bool is_dir = entry.type == '5';
    if (entry.type == '1' || entry.type == '2') return "dashboard extension archive must not contain links";
    if (!is_file && !is_dir) return "dashboard extension archive contains an unsupported entry type";
    // A path from an extended header may hold a NUL, where the system would
    // end it: the file written would not be the one checked.
    if (entry.path.find('\0') != std::string::npos) {
      return "failed to read archive entry path: the path holds a NUL byte";
    }
    ++count;

    if (!entry.path.empty() && entry.path.front() == '/') return "dashboard extension archive path traversal blocked";
    fs::path target = base;
    bool any = false;
    std::size_t pos = 0;
    // Rebuilds the path part by part: "a//b/./c" becomes a/b/c, and the empty part after a
    // trailing slash, as in "dir/", is dropped. Running up to and including size() lets an empty
    // path pass through once and be reported as empty below.
    while (pos <= entry.path.size()) {
      std::size_t slash = entry.path.find('/', pos);
      if (slash == std::string::npos) slash = entry.path.size();
      std::string_view part(entry.path.data() + pos, slash - pos);
      pos = slash + 1;
      if (part.empty() || part == ".") continue;
      // Refused even where it would stay inside the destination, as in "a/../b", so no resolving
      // of parts is needed.
      if (part == "..") return "dashboard extension archive path traversal blocked";
      // Only the developer install writes the marker; a package holding one,
      // at any depth, could later be taken for a developer mount.
      if (part == kDeveloperMarker) {
        return fmt::format("dashboard extension archive must not contain the developer marker '{}'", kDeveloperMarker);
      }
      target /= part;
      any = true;
    }
    if (!any) return "dashboard extension archive contains an empty path";
    if (!inside(target, base)) return "dashboard extension archive path traversal blocked";

    if (is_dir) {
      // An existing directory is no error. The entry's mode and time are not applied to
      // directories.
      fs::create_directories(target, ec);
      if (ec) return fmt::format("failed to create archive directory: {}", ec.message());
      // A directory normally has no data, but if the header declares a size, it must be skipped to
      // reach the next header.
      if (auto err = in.skip(padded(entry.size))) return fmt::format("failed to read archive entry: {}", *err);
      continue;
    }
    // Checked against the declared size before anything is created or written. Subtracting from
    // the limit avoids a sum that could overflow, and the min keeps that subtraction from
    // wrapping.
    if (entry.size > kMaxArchiveUnpackedBytes - std::min(total, kMaxArchiveUnpackedBytes) ||
        total > kMaxArchiveUnpackedBytes) {
      return "dashboard extension archive is too large";
    }
    total += entry.size;
    // An archive may list a file without an entry for its directory, so the parents are created on
    // demand.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fmt::format("failed to create archive parent directory: {}", ec.message());
    if (auto err = write_file(in, target, entry)) return err;
  }
}

}  // namespace olv::extensions
