#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace olv::docstore {

using Document = nlohmann::ordered_json;

namespace detail {
struct FilterNode;
class SqlBuilder;
}  // namespace detail

// A condition on a record, combined with &&, || and !. Field names are paths of
// identifier segments ("name", "settings.creativity"); the field "id" is the
// record's own id in its text form "table:key" and supports eq and in only.
//
// Absent (no key) and null are different: is_absent matches records without the
// field, is_null records whose field holds JSON null, and eq(field, nullptr)
// equals is_null. Comparisons never match a field of another JSON kind: eq("n", 1)
// matches 1 and 1.0 but not "1" or true. Every condition is true or false, never
// unknown, so !eq(field, v) matches records whose field is absent.
class Filter {
 public:
  Filter();  // matches every record

  static Filter eq(std::string field, Document value);
  static Filter ne(std::string field, Document value);  // same as !eq
  static Filter is_null(std::string field);
  static Filter is_absent(std::string field);
  // The field is an array holding `value`.
  static Filter contains(std::string field, Document value);
  // The field is an array holding at least one of `values` (a JSON array).
  static Filter contains_any(std::string field, Document values);
  // The field's value is one of `values` (a JSON array).
  static Filter in(std::string field, Document values);
  // The field is text whose Unicode lower-casing (see to_lower) equals `lowered`.
  static Filter lower_eq(std::string field, std::string lowered);
  static Filter starts_with(std::string field, std::string prefix);
  // The field is text from `from` up to, not including, `to`, in byte order.
  // Unlike ge && lt, it can be answered from an index over the field alone
  // when no JSON array or object text can fall in the range (`to` <= "[").
  static Filter text_between(std::string field, std::string from, std::string to);
  // Ordering comparisons with a number or a text; only fields of that kind match.
  static Filter lt(std::string field, Document value);
  static Filter le(std::string field, Document value);
  static Filter gt(std::string field, Document value);
  static Filter ge(std::string field, Document value);
  // The field is an empty array.
  static Filter is_empty_array(std::string field);

  friend Filter operator&&(Filter a, Filter b);
  friend Filter operator||(Filter a, Filter b);
  friend Filter operator!(Filter a);

 private:
  friend class detail::SqlBuilder;
  explicit Filter(std::shared_ptr<const detail::FilterNode> node) : node_(std::move(node)) {}
  std::shared_ptr<const detail::FilterNode> node_;  // null: every record
};

enum class Order { asc, desc };

// Sorting by a field follows SQLite's order of values: absent and null first, then
// numbers (booleans as 0 and 1), then text in byte order (arrays and objects as
// their JSON text). Ties are broken by record key.
struct OrderBy {
  std::string field;
  Order order = Order::asc;
};

struct Query {
  Filter where;
  std::vector<OrderBy> order_by;  // empty: by record key
  std::optional<std::size_t> limit;
  // Field paths to read; empty: whole records. Each record read then holds its
  // id and those of the fields it has (nested paths as nested objects). An
  // index that covers the fields (Table::define_index) serves such a read
  // without loading the records, which matters for large records.
  std::vector<std::string> fields;
};

}  // namespace olv::docstore
