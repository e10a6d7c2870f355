/*
 * Finds the parts of a package by following relationships. read_parts loads the chosen entries
 * into a map keyed by part_key, and find_workbook looks names up in such a map: the package's
 * relationships lead to the workbook part, and that part's own relationships lead to the rest.
 * Targets go through resolve to become full names and then through part_key, so both sides of a
 * lookup have the same form.
 */
#include "document-page-renderer/quillet/package.h"

#include "document-page-renderer/markdown_converters/dovrex/opc/package.h"
#include "document-page-renderer/quillet/archive_reader.h"
#include "document-page-renderer/quillet/xml_reader.h"

namespace quillet::package {

std::string part_key(std::string_view name) { return olv::dovrex::opc::part_key(name); }

Result<std::map<std::string, std::string>> read_parts(std::string_view content,
                                                      const std::function<bool(std::string_view)>& wanted,
                                                      CallContext& ctx) {
  auto zip = ArchiveReader::open(content, ArchiveReader::Format::Zip);
  if (!zip) return std::unexpected(zip.error());
  std::map<std::string, std::string> parts;
  for (;;) {
    auto e = zip->next();
    if (!e) return std::unexpected(e.error());
    if (!*e) return parts;
    std::string key = part_key((*e)->name);
    // Tested before the read, so that unwanted entries and repeats of a key are never read out.
    if (!wanted(key) || parts.contains(key)) continue;
    auto data = zip->read(ctx);
    if (!data) return std::unexpected(data.error());
    parts.emplace(std::move(key), std::move(*data));
  }
}

std::optional<std::vector<Relationship>> parse_relationships(std::string_view xml_text) {
  std::vector<Relationship> rels;
  xml::Reader reader(xml_text);
  std::size_t depth = 0;
  bool in_root = false;
  for (;;) {
    auto e = reader.next();
    if (!e) return std::nullopt;
    if (e->kind == xml::EventKind::Eof) return rels;
    if (e->kind == xml::EventKind::End) {
      if (--depth == 0) in_root = false;
      continue;
    }
    if (e->kind != xml::EventKind::Start && e->kind != xml::EventKind::Empty) continue;
    // The depth of this element, the root being 1. Only Start raises `depth`, since an Empty
    // element has no End to lower it again: an empty relationship under the root is at 2 while
    // `depth` stays 1.
    const std::size_t at = depth + 1;
    if (e->kind == xml::EventKind::Start) ++depth;
    if (at == 1) in_root = e->name == "rel:Relationships";
    if (at != 2 || !in_root || e->name != "rel:Relationship") continue;
    Relationship rel;
    rel.id = xml::get_attr(*e, "Id").value_or("");
    rel.type = xml::get_attr(*e, "Type").value_or("");
    rel.target = xml::get_attr(*e, "Target").value_or("");
    // A missing TargetMode compares unequal, which makes the relationship internal.
    rel.external = xml::get_attr(*e, "TargetMode") == "External";
    rels.push_back(std::move(rel));
  }
}

bool is_type(const Relationship& rel, std::string_view kind) {
  for (std::string_view base : {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
                                "http://purl.oclc.org/ooxml/officeDocument/relationships/"})
    if (rel.type.size() == base.size() + kind.size() && rel.type.starts_with(base) && rel.type.ends_with(kind))
      return true;
  return false;
}

std::string resolve(std::string_view source, std::string_view target) {
  std::string joined;
  if (target.starts_with('/')) {
    joined = target.substr(1);
  } else {
    std::size_t slash = source.rfind('/');
    if (slash != std::string_view::npos) joined = source.substr(0, slash + 1);
    joined += target;
  }
  // These are views into `joined`, which must stay unchanged until `out` is built.
  std::vector<std::string_view> steps;
  std::string_view rest = joined;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view step = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      // A ".." above the root is dropped: "../../a.xml" seen from "xl/workbook.xml" gives "a.xml".
      if (!steps.empty()) steps.pop_back();
      continue;
    }
    steps.push_back(step);
  }
  std::string out;
  for (auto step : steps) {
    if (!out.empty()) out += '/';
    out += step;
  }
  return out;
}

// A part without a directory gets "_rels/" at the root, so "a.xml" gives "_rels/a.xml.rels".
std::string rels_of(std::string_view part) {
  std::size_t slash = part.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  std::string out(dir);
  out.append("_rels/").append(file).append(".rels");
  return out;
}

std::string main_part(const std::optional<std::vector<Relationship>>& package_rels, std::string_view fallback) {
  // The first internal match wins. Resolving from "" makes "/xl/workbook.xml" and
  // "xl/workbook.xml" the same name.
  if (package_rels)
    for (const auto& rel : *package_rels)
      if (!rel.external && is_type(rel, "officeDocument")) return resolve("", rel.target);
  return std::string(fallback);
}

std::optional<WorkbookParts> find_workbook(const std::map<std::string, std::string>& rels_parts, std::string_view book,
                                           std::string_view shared) {
  // Nullopt stands for both an absent and a malformed part. For the package's relationships that
  // means falling back to `book`; for the workbook's own it ends the search.
  auto rels_of_part = [&](const std::string& name) -> std::optional<std::vector<Relationship>> {
    auto it = rels_parts.find(part_key(name));
    if (it == rels_parts.end()) return std::nullopt;
    return parse_relationships(it->second);
  };
  WorkbookParts found;
  const std::string book_part = main_part(rels_of_part("_rels/.rels"), book);
  auto rels = rels_of_part(rels_of(book_part));
  if (!rels) return std::nullopt;
  found.book = part_key(book_part);
  // The usual name, taken beside the workbook, holds unless a sharedStrings relationship below
  // replaces it; of several, the last counts.
  found.shared_strings = part_key(resolve(book_part, shared));
  for (const auto& rel : *rels) {
    if (rel.external) continue;
    std::string part = part_key(resolve(book_part, rel.target));
    if (is_type(rel, "sharedStrings")) found.shared_strings = part;
    // Moves `part`, so the shared strings copy has to come first. emplace keeps the first part
    // when an id repeats.
    found.parts.emplace(rel.id, std::move(part));
  }
  return found;
}

}  // namespace quillet::package
