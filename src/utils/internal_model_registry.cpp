/*
 * Keeps one table of entries by model id for the whole process behind a reader-writer lock.
 * Writers hold it exclusively, while listing copies the entries under a shared lock and sorts the
 * copy after releasing it.
 */
#include "src/utils/internal_model_registry.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace olv::utils {
namespace {

struct Registry {
  std::shared_mutex lock;
  std::unordered_map<std::string, InternalModelLibraryEntry> entries;
};

Registry& registry() {
  // Built on first use; the language runs this initialisation once even when threads race to it.
  static Registry r;
  return r;
}

}  // namespace

OLV_JSON_FIELDS_IO(InternalModelLibraryEntry)

void upsert_internal_model(InternalModelLibraryEntry entry) {
  Registry& r = registry();
  // The key is copied first because entry is moved away in the insertion.
  std::string key = entry.model_id;
  std::unique_lock guard(r.lock);
  r.entries.insert_or_assign(std::move(key), std::move(entry));
}

void remove_internal_model(const std::string& model_id) {
  Registry& r = registry();
  std::unique_lock guard(r.lock);
  r.entries.erase(model_id);
}

std::vector<InternalModelLibraryEntry> list_internal_models() {
  Registry& r = registry();
  std::vector<InternalModelLibraryEntry> out;
  {
    std::shared_lock guard(r.lock);
    out.reserve(r.entries.size());
    for (const auto& [id, entry] : r.entries) out.push_back(entry);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.display_name < b.display_name; });
  return out;
}

}  // namespace olv::utils
