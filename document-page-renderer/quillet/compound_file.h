#pragma once

// A compound file (the container of legacy Office documents): sectors
// chained through an allocation table, small streams in a mini stream, a
// directory of storages and streams kept as a tree per storage. Every index
// is checked against the file. Writers that do not pad end the file at a
// stream's last byte: the last sector may be short.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class CompoundFile {
 public:
  // nullopt when the data is not a compound file.
  static std::optional<CompoundFile> open(std::string_view data);

  // Streams by name, as the format compares names: ignoring case
  // ("WORKBOOK" is "Workbook"). The root storage's own child of that name,
  // found through the directory's tree; and every stream of that name in
  // directory order, wherever it stands (in an embedded object's storage,
  // or at the root where a damaged tree no longer leads to it).
  std::optional<std::size_t> root_entry(std::string_view name) const;
  std::vector<std::size_t> entries_named(std::string_view name) const;
  // An entry's stream, truncated to its declared size.
  std::optional<std::string> stream(std::size_t entry) const;

 private:
  struct Entry {
    std::string name;  // UTF-8
    unsigned char type = 0;  // 1 storage, 2 stream, 5 root
    std::uint32_t left = 0, right = 0, child = 0;
    std::uint32_t start = 0;
    std::uint32_t size = 0;
  };

  const unsigned char* sector(std::uint32_t i) const;
  std::optional<std::string> read(const Entry& e) const;

  std::string_view data_;
  std::size_t sector_size_ = 512, mini_size_ = 64;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_, minifat_;
  std::vector<Entry> entries_;
  std::string mini_stream_;
  std::string tail_;  // a short last sector, padded with zeros as a padding writer would have
};

}  // namespace quillet
