#pragma once

// The interface's settings: one JSON document, stored without looking inside
// it in the record settings:settings as {"json": value}.

#include <expected>
#include <string>

#include "platform/docstore/session.h"
#include "platform/json/fields.h"

namespace olv::db {

struct Settings {
  json::Value json;

  static constexpr json::Form kJsonForm{.name = "Settings"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("json", r.json);
  }
};

json::Status read_json(json::Node n, Settings& out);
json::Ordered write_json(const Settings& settings);

// The stored value; JSON null when nothing is stored (also before the table's
// first write). Fails with the database's text, or with the reader's when the
// record has no "json" member.
std::expected<json::Value, std::string> load_settings(const docstore::Session& db);

// Creates the record or replaces its whole content.
std::expected<void, std::string> store_settings(const docstore::Session& db, json::Value value);

}  // namespace olv::db
