/*
 * Writes a record key either bare or in the quoted form of the query language, choosing by a scan
 * of its characters.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::utils {

namespace {

bool is_plain_identifier(std::string_view key) {
  bool letter = false;
  for (char c : key) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && !(c >= '0' && c <= '9') && c != '_') return false;
    // Digits and underscores alone do not make a key plain: "2024" gets backquotes, "a1" does not.
    letter = letter || alpha;
  }
  return letter;
}

}  // namespace

std::string record_key_string(const RecordId& id) { return id.key; }

std::string record_key_literal(const RecordId& id) {
  if (is_plain_identifier(id.key)) return id.key;
  std::string out = "`";
  for (char c : id.key) {
    if (c == '`' || c == '\\') out += '\\';
    out += c;
  }
  out += '`';
  return out;
}

}  // namespace olv::dashboard_server::utils
