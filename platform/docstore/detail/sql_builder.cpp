#include "platform/docstore/detail/sql_builder.h"

#include <limits>

#include "platform/docstore/record_id.h"

namespace olv::docstore::detail {

namespace {

constexpr std::size_t kMaxIdentifier = 128;

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Equality of two JSON values given as (type, value) column pairs of json_each or
// json_type/json_extract: same value, and same kind, integers and reals being one kind.
std::string pair_match(std::string_view type_a, std::string_view value_a, std::string_view type_b,
                       std::string_view value_b) {
  std::string s = "(";
  s.append(value_a).append(" IS ").append(value_b).append(" AND (");
  s.append(type_a).append(" IS ").append(type_b).append(" OR (");
  s.append(type_a).append(" IN ('integer','real') AND ").append(type_b).append(" IN ('integer','real'))))");
  return s;
}

Error invalid(std::string message) { return Error{ErrorCode::invalid_argument, std::move(message)}; }

}  // namespace

bool is_identifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentifier) return false;
  if (name.front() >= '0' && name.front() <= '9') return false;
  for (char c : name) {
    if (!is_word_char(c)) return false;
  }
  return !starts_with_ignoring_case(name, "sqlite_");
}

std::string quote_table(std::string_view table) {
  std::string s = "\"";
  s.append(table).append("\"");
  return s;
}

Result<std::string> SqlBuilder::path_literal(std::string_view field) {
  bool segment_empty = true;
  for (char c : field) {
    if (c == '.') {
      if (segment_empty) break;
      segment_empty = true;
    } else if (is_word_char(c)) {
      segment_empty = false;
    } else {
      segment_empty = true;
      break;
    }
  }
  if (field.empty() || segment_empty || field.size() > kMaxIdentifier * 4) {
    return std::unexpected(invalid("Invalid field name '" + std::string(field) + "'"));
  }
  std::string s = "'$.";
  s.append(field).append("'");
  return s;
}

Result<void> SqlBuilder::where(const Filter& filter) {
  if (!filter.node_) return {};
  sql += " WHERE ";
  return node(*filter.node_);
}

Result<void> SqlBuilder::order_by(const std::vector<OrderBy>& order) {
  sql += " ORDER BY ";
  for (const OrderBy& o : order) {
    if (o.field == "id") {
      sql += "key";
    } else {
      auto path = path_literal(o.field);
      if (!path) return std::unexpected(path.error());
      sql.append("json_extract(doc,").append(*path).append(")");
    }
    sql += o.order == Order::asc ? " ASC, " : " DESC, ";
  }
  sql += "key";
  return {};
}

void SqlBuilder::push_value(const Document& v) {
  switch (v.type()) {
    case Document::value_t::string:
      params.emplace_back(v.get<std::string>());
      break;
    case Document::value_t::number_integer:
      params.emplace_back(v.get<std::int64_t>());
      break;
    case Document::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        params.emplace_back(static_cast<std::int64_t>(u));
      else
        params.emplace_back(static_cast<double>(u));
      break;
    }
    case Document::value_t::number_float:
      params.emplace_back(v.get<double>());
      break;
    default:
      params.emplace_back(v.dump());
      break;
  }
}

Result<void> SqlBuilder::value_match(std::string_view type, std::string_view value, const Document& v) {
  std::string t(type), x(value);
  switch (v.type()) {
    case Document::value_t::string: {
      // Only strings, arrays and objects read as text, the latter two as
      // JSON text beginning with '[' or '{'; any other text can only equal
      // a string, and the kind test (which parses the record once more) is
      // left out.
      const std::string& text = v.get_ref<const std::string&>();
      if (!text.empty() && (text.front() == '[' || text.front() == '{')) {
        sql += "(" + t + " IS 'text' AND " + x + " IS ?)";
      } else {
        sql += "(" + x + " IS ?)";
      }
      break;
    }
    case Document::value_t::number_integer:
    case Document::value_t::number_unsigned:
    case Document::value_t::number_float:
      sql += "((" + t + " IS 'integer' OR " + t + " IS 'real') AND " + x + " IS ?)";
      break;
    case Document::value_t::boolean:
      sql += "(" + t + (v.get<bool>() ? " IS 'true')" : " IS 'false')");
      return {};
    case Document::value_t::null:
      sql += "(" + t + " IS 'null')";
      return {};
    case Document::value_t::object:
      sql += "(" + t + " IS 'object' AND " + x + " IS json(?))";
      break;
    case Document::value_t::array:
      sql += "(" + t + " IS 'array' AND " + x + " IS json(?))";
      break;
    default:
      return std::unexpected(invalid("Unsupported value in a filter"));
  }
  push_value(v);
  return {};
}

Result<void> SqlBuilder::node(const FilterNode& n) {
  switch (n.kind) {
    case FilterKind::and_:
    case FilterKind::or_: {
      sql += "(";
      if (auto r = node(*n.left); !r) return r;
      sql += n.kind == FilterKind::and_ ? " AND " : " OR ";
      if (auto r = node(*n.right); !r) return r;
      sql += ")";
      return {};
    }
    case FilterKind::not_: {
      if (!n.left) {
        sql += "0";
        return {};
      }
      sql += "(NOT ";
      if (auto r = node(*n.left); !r) return r;
      sql += ")";
      return {};
    }
    default:
      break;
  }

  if (n.field == "id") {
    switch (n.kind) {
      case FilterKind::eq: {
        std::optional<RecordId> id = n.value.is_string() ? RecordId::parse(n.value.get_ref<const std::string&>())
                                                         : std::nullopt;
        if (id && id->table == table_) {
          sql += "(key IS ?)";
          params.emplace_back(std::move(id->key));
        } else {
          sql += "0";
        }
        return {};
      }
      case FilterKind::in: {
        if (!n.value.is_array()) return std::unexpected(invalid("The values of an 'in' filter must be an array"));
        Document keys = Document::array();
        for (const Document& v : n.value) {
          if (!v.is_string()) continue;
          if (auto id = RecordId::parse(v.get_ref<const std::string&>()); id && id->table == table_)
            keys.push_back(std::move(id->key));
        }
        sql += "(key IN (SELECT value FROM json_each(?)))";
        params.emplace_back(keys.dump());
        return {};
      }
      case FilterKind::is_null:
      case FilterKind::is_absent:
        sql += "0";
        return {};
      default:
        return std::unexpected(invalid("The record id can only be compared for equality or membership"));
    }
  }

  auto path = path_literal(n.field);
  if (!path) return std::unexpected(path.error());
  const std::string type = "json_type(doc," + *path + ")";
  const std::string value = "json_extract(doc," + *path + ")";

  switch (n.kind) {
    case FilterKind::eq:
      return value_match(type, value, n.value);
    case FilterKind::is_null:
      sql += "(" + type + " IS 'null')";
      return {};
    case FilterKind::is_absent:
      sql += "(" + type + " IS NULL)";
      return {};
    case FilterKind::contains:
      sql += "(";
      if (n.value.is_string()) {
        // Documents are stored as their own compact JSON text, so a list that holds
        // the string holds its JSON text verbatim. Looking for that text first
        // spares parsing every document that cannot match (membership lists
        // cannot be indexed). The hint that few documents pass lets the planner
        // sort the few matches rather than walk the key index in order.
        sql += "likelihood(olv_has_text(doc, ?), 0.01) AND ";
        params.emplace_back(n.value.dump(-1, ' ', false, Document::error_handler_t::replace));
      }
      sql += type + " IS 'array' AND EXISTS(SELECT 1 FROM json_each(doc," + *path + ") AS e WHERE ";
      if (auto r = value_match("e.type", "e.value", n.value); !r) return r;
      sql += "))";
      return {};
    case FilterKind::contains_any:
      if (!n.value.is_array()) return std::unexpected(invalid("The values of a 'contains_any' filter must be an array"));
      sql += "(" + type + " IS 'array' AND EXISTS(SELECT 1 FROM json_each(doc," + *path +
             ") AS e, json_each(?) AS w WHERE " + pair_match("e.type", "e.value", "w.type", "w.value") + "))";
      params.emplace_back(n.value.dump());
      return {};
    case FilterKind::in:
      if (!n.value.is_array()) return std::unexpected(invalid("The values of an 'in' filter must be an array"));
      sql += "EXISTS(SELECT 1 FROM json_each(?) AS w WHERE " + pair_match("w.type", "w.value", type, value) + ")";
      params.emplace_back(n.value.dump());
      return {};
    case FilterKind::lower_eq:
      sql += "(" + type + " IS 'text' AND olv_lower(" + value + ") IS ?)";
      params.emplace_back(n.value.get<std::string>());
      return {};
    case FilterKind::starts_with:
      // json_extract and length() end a text at U+0000. For a prefix without
      // it that changes nothing (a field cut at its first U+0000 begins with
      // the prefix exactly when the whole field does); a prefix holding it is
      // compared against the field's decoded JSON text.
      if (n.value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        sql += "(" + type + " IS 'text' AND olv_json_text_starts_with(doc -> " + *path + ", ?))";
        params.emplace_back(n.value.get<std::string>());
        return {};
      }
      sql += "(" + type + " IS 'text' AND substr(" + value + ",1,length(?)) IS ?)";
      params.emplace_back(n.value.get<std::string>());
      params.emplace_back(n.value.get<std::string>());
      return {};
    case FilterKind::text_between: {
      const std::string& from = n.value[0].get_ref<const std::string&>();
      const std::string& to = n.value[1].get_ref<const std::string&>();
      // Numbers and null never compare >= a text. Arrays and objects read as
      // their JSON text, which begins with '[' or '{': below a bound of "["
      // none can match, and the kind test (a parse of the record) is left out.
      if (to <= std::string_view("[")) {
        sql += "(" + value + " >= ? AND " + value + " < ?)";
      } else {
        sql += "(" + type + " IS 'text' AND " + value + " >= ? AND " + value + " < ?)";
      }
      params.emplace_back(from);
      params.emplace_back(to);
      return {};
    }
    case FilterKind::lt:
    case FilterKind::le:
    case FilterKind::gt:
    case FilterKind::ge: {
      const char* op = n.kind == FilterKind::lt   ? " < ?)"
                       : n.kind == FilterKind::le ? " <= ?)"
                       : n.kind == FilterKind::gt ? " > ?)"
                                                  : " >= ?)";
      if (n.value.is_number()) {
        sql += "((" + type + " IS 'integer' OR " + type + " IS 'real') AND " + value + op;
      } else if (n.value.is_string()) {
        sql += "(" + type + " IS 'text' AND " + value + op;
      } else {
        return std::unexpected(invalid("Ordering comparisons need a number or a text"));
      }
      push_value(n.value);
      return {};
    }
    case FilterKind::is_empty_array:
      sql += "(" + type + " IS 'array' AND json_array_length(doc," + *path + ") = 0)";
      return {};
    default:
      return std::unexpected(invalid("Unsupported filter"));
  }
}

}  // namespace olv::docstore::detail
