#pragma once

// Models the application runs for its own work (the document page reader,
// for one), shown by the interface with their loading state. One
// process-wide table, written by each internal model's loader.

#include <string>
#include <vector>

#include "platform/json/fields.h"

namespace olv::utils {

// One entry in the internal model library registry.
struct InternalModelLibraryEntry {
  std::string model_id;
  std::string display_name;
  std::string loading_status;  // the writer's word ("loading", "loaded")
  std::vector<std::string> attributes;

  static constexpr json::Form kJsonForm{.name = "InternalModelLibraryEntry", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("model_id", r.model_id);
    f("display_name", r.display_name);
    f("loading_status", r.loading_status);
    f("attributes", r.attributes);
  }

  friend bool operator==(const InternalModelLibraryEntry&, const InternalModelLibraryEntry&) = default;
};

json::Status read_json(json::Node n, InternalModelLibraryEntry& out);
json::Ordered write_json(const InternalModelLibraryEntry& entry);

// Stores the entry under its model id, replacing an entry of that id.
void upsert_internal_model(InternalModelLibraryEntry entry);
void remove_internal_model(const std::string& model_id);
// A copy of every entry, sorted by display name (bytewise, stable).
std::vector<InternalModelLibraryEntry> list_internal_models();

}  // namespace olv::utils
