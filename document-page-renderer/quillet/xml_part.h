#pragma once

// The package part a converter walks: read whole from the ZIP, UTF-8 checked.

#include <optional>
#include <string>
#include <string_view>

#include "document-page-renderer/quillet/archive_reader.h"
#include "document-page-renderer/quillet/xml_reader.h"
#include "platform/json/detail/utf8.h"

namespace quillet {

// The part's text, "" when the package has no such part.
inline Result<std::string> read_xml_part(std::string_view content, std::string_view name, CallContext& ctx) {
  auto part = read_zip_part(content, name, ctx);
  if (!part) return std::unexpected(part.error());
  if (!*part) return std::string();
  if (!olv::json::detail::is_valid_utf8(**part)) return std::unexpected(ParsingError::io("part is not UTF-8"));
  return std::move(**part);
}

inline ParsingError xml_error(const xml::Error& e) { return ParsingError::parse(e.text()); }

}  // namespace quillet
