#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/docstore/error.h"
#include "platform/docstore/table.h"

namespace olv::docstore {

// Lists of texts that belong to a table's records but are kept out of their
// JSON text, one row per item, so that adding to a long list writes one small
// row instead of the whole record again. A handle made from a transaction's
// table works inside that transaction. Rows live in a table of their own
// ("<table>#lists"), made on the first write; the owner's record is neither
// read nor written here, so callers keep the two in step.
class SideLists {
 public:
  explicit SideLists(Table owner) : owner_(std::move(owner)) {}

  Result<void> define() const;

  // Every list of one record, by field, items in the order they were added.
  Result<std::map<std::string, std::vector<std::string>, std::less<>>> read(std::string_view key) const;
  // Appends item to the end of the list; with `unless_present`, only when the
  // list does not hold it yet. Answers whether it was appended.
  Result<bool> append(std::string_view key, std::string_view field, std::string_view item, bool unless_present) const;
  // Takes every copy of item out of the list; answers how many there were.
  Result<std::size_t> remove(std::string_view key, std::string_view field, std::string_view item) const;
  // The list becomes exactly `items`.
  Result<void> replace(std::string_view key, std::string_view field, const std::vector<std::string>& items) const;
  // Every list of the record goes.
  Result<void> drop(std::string_view key) const;
  // The keys of the records whose list `field` holds item.
  Result<std::vector<std::string>> holders(std::string_view field, std::string_view item) const;

 private:
  Table owner_;
};

}  // namespace olv::docstore
