/*
 * Parses a compound file once in open, which loads the allocation tables, the directory and the
 * mini stream, and afterwards serves streams by directory index. Lookups by name yield such an
 * index, and stream turns it into bytes by following the entry's chain. Large streams are chained
 * through sectors of the file, small ones through pieces of the mini stream. The object keeps a
 * view of the input, not a copy, so the caller's bytes must outlive it.
 */
#include "document-page-renderer/quillet/compound_file.h"

#include <cstring>

#include "platform/json/detail/utf8.h"

namespace quillet {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) {
  // Each byte is widened before its shift, since a byte promoted to int could overflow when moved
  // up by 24 bits.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Follows a chain of `unit`-sized pieces; a loop or a broken link fails.
template <class Get>
std::optional<std::string> chain(std::uint32_t start, const std::vector<std::uint32_t>& table, std::size_t unit,
                                 Get get) {
  std::string out;
  // A start of kEndOfChain gives an empty string, not a failure.
  std::uint32_t cur = start;
  std::size_t steps = 0;
  while (cur != kEndOfChain) {
    // The index is checked before table[cur] is read below. A chain without repeats has at most
    // table.size() links, so one step more proves a loop.
    if (cur >= table.size() || ++steps > table.size()) return std::nullopt;
    auto p = get(cur);
    if (!p) return std::nullopt;
    out.append(reinterpret_cast<const char*>(p), unit);
    cur = table[cur];
  }
  return out;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds only ASCII letters; other UTF-8 bytes must match exactly.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

}  // namespace

std::optional<CompoundFile> CompoundFile::open(std::string_view data) {
  static constexpr unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (data.size() < 512 || std::memcmp(data.data(), kMagic, 8) != 0) return std::nullopt;
  CompoundFile cf;
  cf.data_ = data;
  auto h = reinterpret_cast<const unsigned char*>(data.data());
  unsigned shift = u16(h + 30);
  if (shift != 9 && shift != 12) return std::nullopt;
  cf.sector_size_ = std::size_t{1} << shift;
  cf.mini_size_ = std::size_t{1} << u16(h + 32);
  if (cf.mini_size_ != 64) return std::nullopt;
  std::uint32_t fat_sectors = u32(h + 44);
  std::uint32_t dir_start = u32(h + 48);
  cf.mini_cutoff_ = u32(h + 56);
  // Keeps a padded copy of a short last sector so that sector() can hand out full-sized pieces.
  // With 1300 bytes and 512-byte sectors, rest is 276 and the copy holds bytes 1024 to 1299 plus
  // 236 zeros.
  if (const std::size_t rest = data.size() % cf.sector_size_; rest != 0) {
    cf.tail_.assign(data.substr(data.size() - rest));
    cf.tail_.resize(cf.sector_size_, '\0');
  }
  std::uint32_t minifat_start = u32(h + 60);
  std::uint32_t difat_start = u32(h + 68);
  std::uint32_t difat_count = u32(h + 72);
  // Rounded up to allow for a short last sector. Counts claimed by the header are held to this
  // bound before they drive any loop.
  std::size_t max_sectors = data.size() / cf.sector_size_ + 1;
  if (fat_sectors > max_sectors || difat_count > max_sectors) return std::nullopt;
  std::vector<std::uint32_t> fat_list;
  // The header has room for 109 table sector numbers, from byte 76 up to byte 512; further ones
  // come from the chained sectors below.
  for (int i = 0; i < 109 && fat_list.size() < fat_sectors; ++i) fat_list.push_back(u32(h + 76 + 4 * i));
  std::uint32_t difat = difat_start;
  for (std::uint32_t k = 0; k < difat_count && fat_list.size() < fat_sectors; ++k) {
    auto s = cf.sector(difat);
    if (!s) return std::nullopt;
    // The last word of each of these sectors links to the next one, so a 512-byte sector lists 127
    // numbers, not 128.
    std::size_t per = cf.sector_size_ / 4 - 1;
    for (std::size_t i = 0; i < per && fat_list.size() < fat_sectors; ++i) fat_list.push_back(u32(s + 4 * i));
    difat = u32(s + 4 * per);
  }
  for (auto fs : fat_list) {
    auto s = cf.sector(fs);
    if (!s) return std::nullopt;
    for (std::size_t i = 0; i < cf.sector_size_ / 4; ++i) cf.fat_.push_back(u32(s + 4 * i));
  }
  auto dir = chain(dir_start, cf.fat_, cf.sector_size_, [&](std::uint32_t i) { return cf.sector(i); });
  if (!dir) return std::nullopt;
  for (std::size_t off = 0; off + 128 <= dir->size(); off += 128) {
    auto e = reinterpret_cast<const unsigned char*>(dir->data() + off);
    Entry entry;
    // The name field is 64 bytes, so a larger declared length is cut to stay inside it.
    std::size_t name_len = std::min<std::size_t>(u16(e + 64), 64);
    // The length counts the terminating null character.
    for (std::size_t i = 0; i + 2 < name_len; i += 2) {
      std::uint32_t ch = u16(e + i);
      olv::json::detail::append_utf8(entry.name, ch >= 0xD800 && ch <= 0xDFFF ? 0xFFFD : ch);
    }
    entry.type = e[66];
    entry.left = u32(e + 68);
    entry.right = u32(e + 72);
    entry.child = u32(e + 76);
    entry.start = u32(e + 116);
    entry.size = u32(e + 120);
    cf.entries_.push_back(std::move(entry));
  }
  // Entry 0 must be the root: the mini stream below and root_entry both use it without a further
  // check.
  if (cf.entries_.empty() || cf.entries_[0].type != 5) return std::nullopt;
  if (minifat_start != kEndOfChain && minifat_start != kFree) {
    auto mf = chain(minifat_start, cf.fat_, cf.sector_size_, [&](std::uint32_t i) { return cf.sector(i); });
    if (!mf) return std::nullopt;
    for (std::size_t i = 0; i + 4 <= mf->size(); i += 4)
      cf.minifat_.push_back(u32(reinterpret_cast<const unsigned char*>(mf->data() + i)));
    // The root's own chain holds the mini stream. Without a mini table this is skipped, and a
    // small stream that names a first piece then fails in chain.
    auto ms = chain(cf.entries_[0].start, cf.fat_, cf.sector_size_, [&](std::uint32_t i) { return cf.sector(i); });
    if (!ms) return std::nullopt;
    cf.mini_stream_ = std::move(*ms);
  }
  return cf;
}

const unsigned char* CompoundFile::sector(std::uint32_t i) const {
  if (i >= 0xFFFFFFFA) return nullptr;
  // The header takes up the first sector's space, so sector 0 starts one sector into the file, at
  // byte 512 or 4096.
  const std::size_t off = (std::size_t{i} + 1) * sector_size_;
  if (off + sector_size_ <= data_.size()) return reinterpret_cast<const unsigned char*>(data_.data() + off);
  if (!tail_.empty() && off == data_.size() - data_.size() % sector_size_)
    return reinterpret_cast<const unsigned char*>(tail_.data());
  return nullptr;
}

std::optional<std::string> CompoundFile::read(const Entry& e) const {
  std::optional<std::string> bytes;
  if (e.size < mini_cutoff_) {
    // The return type is spelled out because nullptr and the pointer would otherwise deduce
    // different types.
    bytes = chain(e.start, minifat_, mini_size_, [&](std::uint32_t i) -> const unsigned char* {
      std::size_t off = std::size_t{i} * mini_size_;
      if (off + mini_size_ > mini_stream_.size()) return nullptr;
      return reinterpret_cast<const unsigned char*>(mini_stream_.data() + off);
    });
  } else {
    bytes = chain(e.start, fat_, sector_size_, [&](std::uint32_t i) { return sector(i); });
  }
  // A chain delivers whole pieces: a 100-byte stream arrives as two of 64 bytes, and the 128 are
  // cut to 100. A chain shorter than the declared size is a failure.
  if (!bytes || bytes->size() < e.size) return std::nullopt;
  bytes->resize(e.size);
  return bytes;
}

// The root's children form a tree through their left and right links; each
// entry is visited once, so a looping directory ends too.
std::optional<std::size_t> CompoundFile::root_entry(std::string_view name) const {
  std::vector<bool> seen(entries_.size());
  std::vector<std::uint32_t> todo{entries_[0].child};
  while (!todo.empty()) {
    std::uint32_t i = todo.back();
    todo.pop_back();
    if (i == kNoStream || i >= entries_.size() || seen[i]) continue;
    seen[i] = true;
    const Entry& e = entries_[i];
    // A storage of the wanted name does not match, but its siblings are still followed. Its child
    // link is not, so streams inside storages stay out of this search.
    if (e.type == 2 && same_name(e.name, name)) return i;
    todo.push_back(e.right);
    todo.push_back(e.left);
  }
  return std::nullopt;
}

// Scans the flat directory without using its links, so it also finds entries that root_entry
// cannot reach.
std::vector<std::size_t> CompoundFile::entries_named(std::string_view name) const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].type == 2 && same_name(entries_[i].name, name)) out.push_back(i);
  return out;
}

std::optional<std::string> CompoundFile::stream(std::size_t entry) const {
  if (entry >= entries_.size() || entries_[entry].type != 2) return std::nullopt;
  return read(entries_[entry]);
}

}  // namespace quillet
