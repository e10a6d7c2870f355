#pragma once

// Sequential readers of ZIP and tar archives held in memory. ZIP entries come
// in central-directory order with their CRC checked; every byte read is
// charged to the call's budget.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "document-page-renderer/quillet/context.h"
#include "document-page-renderer/quillet/error.h"

struct archive;
struct archive_entry;

namespace quillet {

struct ArchiveEntry {
  std::string name;       // as stored, made UTF-8 with U+FFFD
  bool regular = false;   // a regular file (tar); ZIP entries are all "regular"
};

class ArchiveReader {
 public:
  enum class Format { Zip, Tar };

  // Archive errors carry the reader's own message.
  static Result<ArchiveReader> open(std::string_view content, Format format);

  ArchiveReader(ArchiveReader&&) noexcept;
  ArchiveReader& operator=(ArchiveReader&&) noexcept;
  ~ArchiveReader();

  // The next entry's header, or nullopt at the end.
  Result<std::optional<ArchiveEntry>> next();
  // The current entry's bytes, decompressed and checked.
  Result<std::string> read(CallContext& ctx);
  // The current entry's next inflated block, checked and charged; empty at
  // its end. The view lasts until the next call. Gaps of sparse tar entries
  // are not filled in: stream only ZIP entries.
  Result<std::string_view> read_block(CallContext& ctx);

 private:
  explicit ArchiveReader(struct archive* a) : a_(a) {}
  struct Block {
    std::string_view data;
    std::int64_t offset = 0;
    bool end = false;
  };
  Result<Block> next_block(CallContext& ctx);
  struct archive* a_ = nullptr;
  struct archive_entry* entry_ = nullptr;  // the current entry's header
};

// Whether a read failed because the call's budget ran out, which ends the
// conversion whatever format was being tried.
bool over_budget(const ParsingError& error);

// The first ZIP entry named exactly `name`, read whole; nullopt when there is
// none. Failures to open or walk the archive are Archive errors.
Result<std::optional<std::string>> read_zip_part(std::string_view content, std::string_view name, CallContext& ctx);

}  // namespace quillet
