#pragma once

// The package part a converter walks: read whole from the ZIP, UTF-8
// checked, or read as it inflates.

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The current ZIP entry as a reader's source; a read failure is kept in
// `failure`, so the caller can tell the budget running out from a damaged
// entry.
inline xml::Source entry_source(ArchiveReader& zip, CallContext& ctx, std::optional<ParsingError>& failure) {
  return [&zip, &ctx, &failure]() -> std::expected<std::string_view, std::string> {
    auto block = zip.read_block(ctx);
    if (!block) {
      failure = block.error();
      return std::unexpected(block.error().payload);
    }
    return *block;
  };
}

// Where a reader's rules apply: inside the first element of each name along
// a path from the root (a worksheet's first x:sheetData), as walk's events
// go by.
class FirstPath {
 public:
  FirstPath(std::initializer_list<std::string_view> names) : names_(names), seen_(names.size()) {}

  // Follows an event at `at`; whether it lies inside the path's last element.
  bool inside(const xml::Event& e, std::size_t at) {
    if (at <= names_.size()) {
      if (e.kind == xml::EventKind::End) {
        matched_ = std::min(matched_, at - 1);
      } else if (e.kind == xml::EventKind::Start && matched_ == at - 1 && e.name == names_[at - 1] && !seen_[at - 1]) {
        matched_ = at;
        seen_[at - 1] = true;
      }
      return false;
    }
    return matched_ == names_.size();
  }

  // Whether the path's last element was met.
  bool reached() const { return seen_.back(); }

 private:
  std::vector<std::string_view> names_;
  std::vector<bool> seen_;
  std::size_t matched_ = 0;  // how many of the path's elements the current place is inside
};

// Hands `f` every event with its depth: an element's own depth for Start,
// End and Empty (the root is 1), one below the element holding it for text.
template <class F>
std::expected<void, xml::Error> walk(xml::Reader& reader, F&& f) {
  std::size_t depth = 0;
  for (;;) {
    auto e = reader.next();
    if (!e) return std::unexpected(e.error());
    switch (e->kind) {
      case xml::EventKind::Eof: return {};
      case xml::EventKind::Start: f(*e, ++depth); break;
      case xml::EventKind::End: f(*e, depth--); break;
      case xml::EventKind::Empty:
      case xml::EventKind::Text: f(*e, depth + 1); break;
    }
  }
}

}  // namespace quillet
