#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/docstore/detail/connection.h"
#include "platform/docstore/error.h"
#include "platform/docstore/filter.h"

namespace olv::docstore::detail {

enum class FilterKind {
  eq,
  is_null,
  is_absent,
  contains,
  contains_any,
  in,
  lower_eq,
  starts_with,
  text_between,
  lt,
  le,
  gt,
  ge,
  is_empty_array,
  and_,
  or_,
  not_,
};

struct FilterNode {
  FilterKind kind;
  std::string field;
  Document value;
  std::shared_ptr<const FilterNode> left, right;
};

// True for names usable as table, namespace and database names: ASCII letters,
// digits and '_', not starting with a digit, and not SQLite's reserved "sqlite_".
bool is_identifier(std::string_view name);

// The quoted SQL identifier of a validated table name ("group" is an SQL keyword).
std::string quote_table(std::string_view table);

// Builds the SQL text and parameters of a statement over one table. Field paths
// are validated and written as literals (so that expression indexes apply);
// every value goes through a bound parameter.
class SqlBuilder {
 public:
  explicit SqlBuilder(std::string_view table) : table_(table) {}

  Result<void> where(const Filter& filter);
  Result<void> order_by(const std::vector<OrderBy>& order);
  // "'$.a.b'" for a valid field path.
  static Result<std::string> path_literal(std::string_view field);

  std::string sql;
  std::vector<Param> params;

 private:
  Result<void> node(const FilterNode& n);
  Result<void> value_match(std::string_view type, std::string_view value, const Document& v);
  void push_value(const Document& v);

  std::string_view table_;
};

}  // namespace olv::docstore::detail
