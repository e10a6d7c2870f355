#pragma once

// The parts of an Office Open XML package that find the others: the
// relationships a part keeps in its ".rels" part, and part names resolved
// from their targets.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A workbook's parts as the package relationships name them.
struct WorkbookParts {
  std::string book;                          // the workbook part
  std::map<std::string, std::string> parts;  // relationship id -> part
  std::string shared_strings;
};

// From a package's ".rels" parts by name; `book` and `shared` are the usual
// names ("xl/workbook.xml", "sharedStrings.xml") for packages that name
// none. Nullopt when the workbook part has no relationships part.
std::optional<WorkbookParts> find_workbook(const std::map<std::string, std::string>& rels_parts, std::string_view book,
                                           std::string_view shared);

}  // namespace quillet::package
