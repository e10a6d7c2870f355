#include "olv_dashboard/olv_dashboard_server_lib/src/database/query.h"

#include "platform/docstore/lower.h"

namespace olv::dashboard_server::database {

Filter refers_to(std::string field, const docstore::RecordId& id) { return Filter::eq(std::move(field), id.to_string()); }

Filter id_in(const std::vector<docstore::RecordId>& ids) {
  docstore::Document list = docstore::Document::array();
  for (const auto& id : ids) list.push_back(id.to_string());
  return Filter::in("id", std::move(list));
}

Filter key_in(std::string_view table, const std::vector<std::string>& keys) {
  docstore::Document list = docstore::Document::array();
  list.get_ref<docstore::Document::array_t&>().reserve(keys.size());
  std::string id;
  for (const auto& key : keys) {
    id.assign(table).append(1, ':').append(key);
    list.push_back(id);
  }
  return Filter::in("id", std::move(list));
}

Filter has_member(std::string field, const docstore::RecordId& id) {
  return Filter::contains(std::move(field), id.to_string());
}

Filter text_is(std::string field, std::string text) { return Filter::eq(std::move(field), std::move(text)); }

Filter lower_equals(std::string field, std::string_view text) {
  return Filter::lower_eq(std::move(field), docstore::to_lower(text));
}

Filter text_starts_with(std::string field, const std::string& prefix) {
  if (prefix.empty()) return Filter::ge(std::move(field), std::string());
  // Texts that begin with the prefix are exactly those from the prefix up to (not
  // including) the prefix with its last byte raised by one, in byte order; that
  // range can be read from an index, the plain prefix test cannot.
  std::string upper = prefix;
  while (!upper.empty() && static_cast<unsigned char>(upper.back()) == 0xFF) upper.pop_back();
  Filter range = Filter::ge(field, prefix);
  if (!upper.empty()) {
    upper.back() = static_cast<char>(static_cast<unsigned char>(upper.back()) + 1);
    range = range && Filter::lt(field, upper);
  }
  return range && Filter::starts_with(std::move(field), prefix);
}

Filter present(std::string field) { return !Filter::is_absent(std::move(field)); }

}  // namespace olv::dashboard_server::database
