#pragma once

// Models the application runs for its own work (the document page reader,
// for one), shown by the interface with their loading state. One
// process-wide table, written by each internal model's loader.

#include <string>
#include <vector>

#include "platform/json/read.h"
#include "platform/json/write.h"

namespace olv::utils {

struct InternalModelLibraryEntry {
  std::string model_id;
  std::string display_name;
  std::string loading_status;  // the writer's word ("loading", "loaded")
  std::vector<std::string> attributes;

  friend bool operator==(const InternalModelLibraryEntry&, const InternalModelLibraryEntry&) = default;
};

// {"modelId", "displayName", "loadingStatus", "attributes"}
json::Ordered write_json(const InternalModelLibraryEntry& entry);

// Stores the entry under its model id, replacing an entry of that id.
void upsert_internal_model(InternalModelLibraryEntry entry);
void remove_internal_model(const std::string& model_id);
// A copy of every entry, sorted by display name (bytewise, stable).
std::vector<InternalModelLibraryEntry> list_internal_models();

}  // namespace olv::utils
