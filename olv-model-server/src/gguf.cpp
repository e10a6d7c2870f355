/*
 * Checks that a file is GGUF and reads the trained context length from its header. The file is
 * mapped read-only and a Cursor walks the key/value pairs in order, skipping each value by its
 * type until a key ends in "context_length". Positions in the header depend on all earlier values,
 * so the first malformed or truncated one ends the search with no result. Nothing is written and
 * no tensor data is read.
 */
#include "olv-model-server/src/gguf.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/json/detail/utf8.h"
#include "platform/json/format.h"
#include "platform/log/log.h"
#include "platform/url/utf8.h"

namespace olv::model_server {
namespace {

enum ValueType : std::uint32_t {
  kU8 = 0, kI8 = 1, kU16 = 2, kI16 = 3, kU32 = 4, kI32 = 5, kF32 = 6, kBool = 7,
  kString = 8, kArray = 9, kU64 = 10, kI64 = 11, kF64 = 12,
};

// Bytes of a fixed-size value type; 0 for strings, arrays and unknown types.
std::size_t fixed_width(std::uint32_t type) {
  switch (type) {
    case kU8: case kI8: case kBool: return 1;
    case kU16: case kI16: return 2;
    case kU32: case kI32: case kF32: return 4;
    case kU64: case kI64: case kF64: return 8;
    default: return 0;
  }
}

// Bounds-checked little-endian reads over the mapped header.
class Cursor {
 public:
  // Keeps pos_ <= size_ at all times, so size_ - pos_ cannot wrap. Every check compares a length
  // with that remainder instead of adding it to pos_, which a huge length could overflow.
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <class T>
  std::optional<T> read() {
    if (size_ - pos_ < sizeof(T)) return std::nullopt;
    T value;
    // Values in the header are not aligned, so they are copied rather than read through a cast
    // pointer.
    std::memcpy(&value, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }
  std::optional<std::string_view> string() {
    auto length = read<std::uint64_t>();
    if (!length || size_ - pos_ < *length) return std::nullopt;
    // The view points into the mapped bytes and must not be kept beyond the mapping.
    std::string_view text(reinterpret_cast<const char*>(data_ + pos_), *length);
    pos_ += *length;
    return text;
  }
  bool skip(std::uint64_t bytes) {
    if (size_ - pos_ < bytes) return false;
    pos_ += bytes;
    return true;
  }
  // Skips one value of the type; false on a malformed or truncated value.
  bool skip_value(std::uint32_t type, int depth = 0) {
    switch (type) {
      case kString: return string().has_value();
      case kArray: {
        if (depth > 0) return false;  // nested arrays do not occur in headers
        auto element = read<std::uint32_t>();
        auto count = read<std::uint64_t>();
        if (!element || !count) return false;
        // Fixed-size elements are skipped in one step; a count that cannot
        // fit in the file fails without walking it.
        if (std::size_t width = fixed_width(*element)) {
          // Dividing the remainder avoids overflow: 2^61 elements of 8 bytes would multiply to
          // 2^64, which wraps to 0 and would pass as an empty array.
          return *count <= (size_ - pos_) / width && skip(*count * width);
        }
        // Strings have to be walked one at a time. Each uses at least its 8-byte length, so a
        // false count runs out of data and stops.
        for (std::uint64_t i = 0; i < *count; ++i) {
          if (!skip_value(*element, depth + 1)) return false;
        }
        return true;
      }
      default: {
        std::size_t width = fixed_width(type);
        // Width 0 marks an unknown type, whose length cannot be known, so the walk cannot go on.
        return width != 0 && skip(width);
      }
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

template <class I>
std::optional<std::uint64_t> non_negative(std::optional<I> value) {
  // An absent value, from a truncated read, stays absent.
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

// The cursor is taken by value, so the caller's position does not move.
std::optional<std::uint64_t> find_context_length(Cursor cursor) {
  auto magic = cursor.read<std::uint32_t>();
  auto version = cursor.read<std::uint32_t>();
  auto tensors = cursor.read<std::uint64_t>();
  auto kv_count = cursor.read<std::uint64_t>();
  if (!magic || !version || !tensors || !kv_count) return std::nullopt;
  for (std::uint64_t i = 0; i < *kv_count; ++i) {
    auto key = cursor.string();
    auto type = cursor.read<std::uint32_t>();
    if (!key || !type || !json::detail::is_valid_utf8(*key)) return std::nullopt;
    // The key carries an architecture prefix, as in "llama.context_length", so only the ending is
    // compared; the first match decides.
    if (key->ends_with("context_length")) {
      // Any integer type; a negative or non-integer value gives no result.
      switch (*type) {
        case kU8: return cursor.read<std::uint8_t>();
        case kU16: return cursor.read<std::uint16_t>();
        case kU32: return cursor.read<std::uint32_t>();
        case kU64: return cursor.read<std::uint64_t>();
        case kI8: return non_negative(cursor.read<std::int8_t>());
        case kI16: return non_negative(cursor.read<std::int16_t>());
        case kI32: return non_negative(cursor.read<std::int32_t>());
        case kI64: return non_negative(cursor.read<std::int64_t>());
        default: return std::nullopt;
      }
    }
    if (!cursor.skip_value(*type)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> check_gguf_file(const std::filesystem::path& path) {
  const std::string name = json::clip_argument(olv::url::sanitize_utf8(path.string()));
  // O_NONBLOCK keeps the open from waiting on a named pipe, and O_NOCTTY keeps a terminal device
  // from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected("The model file " + name + " cannot be opened: " + std::strerror(errno));
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char magic[4] = {};
  // Reads only from a regular file. A file shorter than four bytes gives a short count and is
  // reported as not GGUF.
  const bool gguf = regular && ::pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
                    std::memcmp(magic, "GGUF", sizeof magic) == 0;
  ::close(fd);
  if (!regular) return std::unexpected("The model file " + name + " is not a regular file");
  if (!gguf) return std::unexpected("The model file " + name + " is not a GGUF file");
  return {};
}

std::optional<std::uint64_t> n_ctx_train_from_gguf_bytes(std::span<const std::uint8_t> bytes) {
  // The fixed header takes 4 + 4 + 8 + 8 = 24 bytes, so anything up to that size has no key to
  // find.
  if (bytes.size() <= 24) return std::nullopt;
  auto found = find_context_length(Cursor(bytes.data(), bytes.size()));
  if (found) log::debug("olv_model_server::gguf", "Found n_ctx_train in GGUF: {}", *found);
  return found;
}

std::optional<std::uint64_t> extract_n_ctx_train_from_gguf(const std::filesystem::path& path) {
  // Non-blocking, so that a named pipe at the path cannot stall the caller;
  // only regular files are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // An empty file is refused here too, which matters because mmap fails for length 0.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 24) {
    ::close(fd);
    return std::nullopt;
  }
  auto size = static_cast<std::size_t>(st.st_size);
  // The mapping stays valid after the descriptor is closed, and pages are loaded only as the walk
  // touches them.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return std::nullopt;
  // The result is a plain number and not a view, so it outlives the unmapping.
  auto found = n_ctx_train_from_gguf_bytes(std::span(static_cast<const std::uint8_t*>(map), size));
  ::munmap(map, size);
  return found;
}


}  // namespace olv::model_server
