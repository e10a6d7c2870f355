/*
 * Filters are built here as immutable trees of shared nodes: the named conditions make leaves, and
 * the operators join them under new parent nodes. Nothing is evaluated or checked at this point;
 * SqlBuilder::where later walks the tree, writes the SQL and reports bad field names or values. A
 * filter with a null node means every record, and each operator treats that case specially.
 */
#include "platform/docstore/filter.h"

#include "platform/docstore/detail/sql_builder.h"

namespace olv::docstore {

using detail::FilterKind;
using detail::FilterNode;

namespace {

// Kinds that need no operand, such as is_null, leave `value` at JSON null.
std::shared_ptr<const FilterNode> leaf(FilterKind kind, std::string field, Document value = nullptr) {
  return std::make_shared<const FilterNode>(FilterNode{kind, std::move(field), std::move(value), nullptr, nullptr});
}

}  // namespace

Filter::Filter() = default;

Filter Filter::eq(std::string field, Document value) { return Filter(leaf(FilterKind::eq, std::move(field), std::move(value))); }
// With an id of another table, eq on "id" is written as 0, so ne matches every record.
Filter Filter::ne(std::string field, Document value) { return !eq(std::move(field), std::move(value)); }
Filter Filter::is_null(std::string field) { return Filter(leaf(FilterKind::is_null, std::move(field))); }
Filter Filter::is_absent(std::string field) { return Filter(leaf(FilterKind::is_absent, std::move(field))); }
Filter Filter::contains(std::string field, Document value) {
  return Filter(leaf(FilterKind::contains, std::move(field), std::move(value)));
}
Filter Filter::contains_any(std::string field, Document values) {
  return Filter(leaf(FilterKind::contains_any, std::move(field), std::move(values)));
}
// An empty array matches no record. A value that is not an array is accepted here and fails with
// invalid_argument once the SQL is built.
Filter Filter::in(std::string field, Document values) {
  return Filter(leaf(FilterKind::in, std::move(field), std::move(values)));
}
// The caller must pass text already lower-cased, since only the field goes through olv_lower:
// "anna" finds "ANNA", but "Anna" finds nothing.
Filter Filter::lower_eq(std::string field, std::string lowered) {
  return Filter(leaf(FilterKind::lower_eq, std::move(field), std::move(lowered)));
}
Filter Filter::starts_with(std::string field, std::string prefix) {
  return Filter(leaf(FilterKind::starts_with, std::move(field), std::move(prefix)));
}
// Both bounds travel in one array, read back by position as value[0] and value[1]. From "a" to "b"
// takes "a" and "az" but not "b".
Filter Filter::text_between(std::string field, std::string from, std::string to) {
  return Filter(leaf(FilterKind::text_between, std::move(field), Document::array({std::move(from), std::move(to)})));
}
Filter Filter::lt(std::string field, Document value) { return Filter(leaf(FilterKind::lt, std::move(field), std::move(value))); }
Filter Filter::le(std::string field, Document value) { return Filter(leaf(FilterKind::le, std::move(field), std::move(value))); }
Filter Filter::gt(std::string field, Document value) { return Filter(leaf(FilterKind::gt, std::move(field), std::move(value))); }
Filter Filter::ge(std::string field, Document value) { return Filter(leaf(FilterKind::ge, std::move(field), std::move(value))); }
Filter Filter::is_empty_array(std::string field) { return Filter(leaf(FilterKind::is_empty_array, std::move(field))); }

// A null operand adds no restriction, so the other one is returned as it is. This also keeps null
// out of and_ nodes, whose two sides SqlBuilder::node dereferences unchecked.
Filter operator&&(Filter a, Filter b) {
  if (!a.node_) return b;
  if (!b.node_) return a;
  return Filter(std::make_shared<const FilterNode>(FilterNode{FilterKind::and_, {}, nullptr, a.node_, b.node_}));
}

Filter operator||(Filter a, Filter b) {
  if (!a.node_) return a;  // everything, or anything
  if (!b.node_) return b;
  return Filter(std::make_shared<const FilterNode>(FilterNode{FilterKind::or_, {}, nullptr, a.node_, b.node_}));
}

// The result always has a node, so negating twice works for the empty filter too: !!Filter()
// becomes (NOT 0), every record again.
Filter operator!(Filter a) {
  // A null operand (every record) negates to no record; the builder writes it as 0.
  return Filter(std::make_shared<const FilterNode>(FilterNode{FilterKind::not_, {}, nullptr, a.node_, nullptr}));
}

}  // namespace olv::docstore
