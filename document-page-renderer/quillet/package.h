#pragma once

// The parts of an Office Open XML package that find the others: the
// relationships a part keeps in its ".rels" part, and part names resolved
// from their targets. Parts are found by their part_key, so a target names a
// part whatever the ASCII case of either.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document-page-renderer/quillet/context.h"
#include "document-page-renderer/quillet/error.h"

namespace quillet::package {

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
  bool external = false;  // a link out of the package, not a part
};

// The relationships of a ".rels" part; nullopt when it is not well-formed.
std::optional<std::vector<Relationship>> parse_relationships(std::string_view xml);

// Whether the relationship's type is the one named `kind` ("officeDocument",
// "worksheet"), in the transitional or the strict vocabulary.
bool is_type(const Relationship& rel, std::string_view kind);

// The part a target names, seen from the part `source` ("" for the package
// itself): "worksheets/a.xml" from "xl/workbook.xml" is "xl/worksheets/a.xml",
// "/xl/a.xml" is "xl/a.xml", and "." and ".." steps are taken.
std::string resolve(std::string_view source, std::string_view target);

// The name of the part holding `part`'s relationships: "xl/_rels/workbook.xml.rels".
std::string rels_of(std::string_view part);

// The main part the package relationships name ("xl/workbook.xml" in a
// usual workbook), or `fallback` when they name none.
std::string main_part(const std::optional<std::vector<Relationship>>& package_rels, std::string_view fallback);

// The form in which part names compare, the package reader's own.
std::string part_key(std::string_view name);

// Every ZIP entry whose part_key `wanted` accepts, read whole, by part_key;
// of two entries with one key the first is read.
Result<std::map<std::string, std::string>> read_parts(std::string_view content,
                                                      const std::function<bool(std::string_view)>& wanted,
                                                      CallContext& ctx);

// A workbook's parts as the package relationships name them, each by its
// part_key.
struct WorkbookParts {
  std::string book;                          // the workbook part
  std::map<std::string, std::string> parts;  // relationship id -> part
  std::string shared_strings;
};

// From a package's ".rels" parts by part_key; `book` and `shared` are the
// usual names ("xl/workbook.xml", "sharedStrings.xml") for packages that
// name none. Nullopt when the workbook part has no relationships part.
std::optional<WorkbookParts> find_workbook(const std::map<std::string, std::string>& rels_parts, std::string_view book,
                                           std::string_view shared);

}  // namespace quillet::package
