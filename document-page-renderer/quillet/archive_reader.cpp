/*
 * Walks a ZIP or tar archive held in memory through libarchive, forward only and one entry at a
 * time. A call to next() selects an entry, and read() or read_block() then drains its data. Both
 * draw on next_block(), which charges the bytes to the caller's CallContext, so archives read with
 * the same context share one budget. Failures come back as ParsingError values rather than
 * exceptions.
 */
#include "document-page-renderer/quillet/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include "platform/url/utf8.h"

#include <algorithm>

namespace quillet {
namespace {

// Also the mark by which over_budget() knows this failure, so budget errors must carry exactly
// this text.
constexpr const char* kOverBudget = "archive inflates to more than 1 GiB";

std::string message_of(struct archive* a, const char* fallback) {
  const char* m = archive_error_string(a);
  return m ? std::string(m) : std::string(fallback);
}

}  // namespace

Result<ArchiveReader> ArchiveReader::open(std::string_view content, Format format) {
  // A ZIP of no entries is only its end record, which the reader does not
  // recognise as a ZIP.
  if (format == Format::Zip && content.size() >= 22 && content.starts_with(std::string_view("PK\x05\x06", 4)))
    return ArchiveReader(nullptr);
  struct archive* a = archive_read_new();
  if (!a) return std::unexpected(ParsingError::archive("out of memory"));
  if (format == Format::Zip) {
    archive_read_support_format_zip_seekable(a);
  } else {
    archive_read_support_format_tar(a);
  }
  // libarchive reads from the caller's buffer without copying it, so `content` must outlive the
  // reader.
  if (archive_read_open_memory(a, content.data(), content.size()) != ARCHIVE_OK) {
    // The message belongs to the archive handle and has to be copied before the handle is freed.
    std::string m = message_of(a, "cannot open archive");
    archive_read_free(a);
    return std::unexpected(ParsingError::archive(m));
  }
  return ArchiveReader(a);
}

ArchiveReader::ArchiveReader(ArchiveReader&& o) noexcept : a_(o.a_), entry_(o.entry_) {
  // Clearing the source leaves one owner, so the handle is freed once.
  o.a_ = nullptr;
  o.entry_ = nullptr;
}
ArchiveReader& ArchiveReader::operator=(ArchiveReader&& o) noexcept {
  if (this != &o) {
    if (a_) archive_read_free(a_);
    a_ = o.a_;
    entry_ = o.entry_;
    o.a_ = nullptr;
    o.entry_ = nullptr;
  }
  return *this;
}
ArchiveReader::~ArchiveReader() {
  if (a_) archive_read_free(a_);
}

Result<std::optional<ArchiveEntry>> ArchiveReader::next() {
  // A null handle stands for the ZIP of no entries, or a reader that was moved from: it is at its
  // end from the start.
  if (!a_) return std::optional<ArchiveEntry>{};
  struct archive_entry* e = nullptr;
  int r = archive_read_next_header(a_, &e);
  if (r == ARCHIVE_EOF) return std::optional<ArchiveEntry>{};
  // libarchive's codes fall as severity rises, so a mere warning still yields the entry.
  if (r < ARCHIVE_WARN) return std::unexpected(ParsingError::archive(message_of(a_, "unreadable entry header")));
  const char* path = archive_entry_pathname(e);
  if (!path) return std::unexpected(ParsingError::archive("entry without a readable path"));
  // Borrowed from the archive, which reuses it for the following header: valid until next() is
  // called again.
  entry_ = e;
  ArchiveEntry entry;
  entry.name = olv::url::sanitize_utf8(path);
  entry.regular = archive_entry_filetype(e) == AE_IFREG;
  return std::optional<ArchiveEntry>(std::move(entry));
}

Result<ArchiveReader::Block> ArchiveReader::next_block(CallContext& ctx) {
  const void* block = nullptr;
  std::size_t n = 0;
  la_int64_t offset = 0;
  const int r = archive_read_data_block(a_, &block, &n, &offset);
  if (r == ARCHIVE_EOF) return Block{{}, 0, true};
  if (r < ARCHIVE_WARN) return std::unexpected(ParsingError::archive(message_of(a_, "unreadable entry data")));
  if (!ctx.charge(n)) return std::unexpected(ParsingError::archive(kOverBudget));
  return Block{{static_cast<const char*>(block), n}, offset, false};
}

Result<std::string> ArchiveReader::read(CallContext& ctx) {
  std::string out;
  // The declared size, when within what is left of the budget, saves the
  // string's regrowth; the bytes themselves are still counted as they come.
  if (const la_int64_t declared = archive_entry_size(entry_); declared > 0 && archive_entry_size_is_set(entry_) &&
                                                              static_cast<std::uint64_t>(declared) <= ctx.budget - std::min(ctx.budget, ctx.inflated)) {
    // What is left of the budget cannot wrap below zero: with a budget of 100 and 120 already
    // inflated it is 0, and no declared size qualifies. A false size can therefore reserve no more
    // than the remaining budget.
    out.reserve(static_cast<std::size_t>(declared));
  }
  for (;;) {
    auto block = next_block(ctx);
    if (!block) return std::unexpected(block.error());
    if (block->end) break;
    // Sparse entries (tar) may skip ahead: the gap reads as zeros.
    if (block->offset >= 0 && static_cast<std::uint64_t>(block->offset) > out.size()) {
      // With 10 bytes read and a block at offset 4096, 4086 zeros are added. They are charged
      // before the append, so a tiny archive claiming a huge gap fails before the memory is taken.
      const std::uint64_t gap = static_cast<std::uint64_t>(block->offset) - out.size();
      if (!ctx.charge(gap)) return std::unexpected(ParsingError::archive(kOverBudget));
      out.append(static_cast<std::size_t>(gap), '\0');
    }
    out.append(block->data);
  }
  return out;
}

Result<std::string_view> ArchiveReader::read_block(CallContext& ctx) {
  if (!a_) return std::string_view();
  auto block = next_block(ctx);
  if (!block) return std::unexpected(block.error());
  return block->data;
}

bool over_budget(const ParsingError& error) {
  // The kind alone is not enough, since libarchive's own failures are Archive errors too.
  return error.kind == ParsingError::Kind::Archive && error.payload == kOverBudget;
}

Result<std::optional<std::string>> read_zip_part(std::string_view content, std::string_view name, CallContext& ctx) {
  auto zip = ArchiveReader::open(content, ArchiveReader::Format::Zip);
  if (!zip) return std::unexpected(zip.error());
  for (;;) {
    auto e = zip->next();
    if (!e) return std::unexpected(e.error());
    if (!*e) return std::optional<std::string>{};
    // Names are compared after next() has made them valid UTF-8. Entries passed over are not read,
    // so they cost nothing from the budget.
    if ((*e)->name == name) {
      auto data = zip->read(ctx);
      // A part that does not inflate is a read failure; only the budget stays an archive one.
      if (!data && !over_budget(data.error())) return std::unexpected(ParsingError::io(data.error().payload));
      if (!data) return std::unexpected(data.error());
      return std::optional<std::string>(std::move(*data));
    }
  }
}

}  // namespace quillet
