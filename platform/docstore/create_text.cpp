/*
 * Creates a record from JSON text under a generated key and returns its full id as text.
 */
#include <string_view>

#include "platform/docstore/record_id.h"
#include "platform/docstore/table.h"

namespace olv::docstore {

Result<std::string> Table::create_text(const std::string& text) const {
  if (!options_.vector_field.empty())
    return fail(ErrorCode::invalid_argument, "The table '" + name_ + "' keeps a vector field: create its records from documents");
  constexpr std::string_view space = " \t\r\n";
  // For blank or empty text both searches give npos, so `open` must be tested before it is used as
  // an index.
  const std::size_t open = text.find_first_not_of(space);
  const std::size_t close = text.find_last_not_of(space);
  if (open == std::string::npos || text[open] != '{' || text[close] != '}')
    return fail(ErrorCode::invalid_argument, "The content of a record must be a JSON object");
  const std::string key = generate_key();
  // The id is built only after the insert succeeded; an insert error goes to the caller unchanged.
  if (auto inserted = insert(key, text, std::nullopt); !inserted) return std::unexpected(inserted.error());
  return RecordId{name_, key}.to_string();
}

}  // namespace olv::docstore
