#pragma once

// The parts of an Open Packaging Conventions file (a DOCX is one): a ZIP
// archive read whole into memory within fixed bounds, its content types and
// the relationships of each part.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document-page-renderer/error.h"

struct archive;

namespace olv::dovrex::opc {

// Bounds that keep a broken or hostile archive from exhausting the machine.
struct Limits {
  std::size_t max_entries = 20000;
  std::uint64_t max_total_bytes = std::uint64_t{1} << 30;  // inflated, all parts together
};

struct Relationship {
  std::string id;
  std::string type;
  // The target part's name ("/word/media/image1.png") for an internal target,
  // the target text as written for an external one.
  std::string target;
  bool external = false;
};

class Package {
 public:
  static doc::Result<Package> open(const std::filesystem::path& path, const Limits& limits = {});
  static doc::Result<Package> from_bytes(std::string_view zip, const Limits& limits = {});

  // The bytes of a part named like "/word/document.xml" (part names compare
  // without regard to ASCII case), or nothing.
  const std::string* part(std::string_view name) const;
  std::vector<std::string> part_names() const;

  // The media type from [Content_Types].xml: an Override for the part, else the
  // Default for its extension; empty when neither exists.
  std::string content_type(std::string_view name) const;

  // The relationships of a part ("" for the package itself); none when the
  // part has no relationship part.
  doc::Result<std::vector<Relationship>> relationships(std::string_view part_name) const;

  // The part named by the package's officeDocument relationship.
  doc::Result<std::string> main_document_part() const;

  // The bytes of all parts together, as inflated.
  std::uint64_t inflated_bytes() const { return inflated_; }

 private:
  static doc::Result<Package> read(::archive* a, const Limits& limits);
  doc::Result<void> read_content_types();

  std::map<std::string, std::string> parts_;  // keyed by part_key
  std::map<std::string, std::string> names_;  // part_key -> name as stored
  std::map<std::string, std::string> defaults_;   // lower-cased extension -> media type
  std::map<std::string, std::string> overrides_;  // part_key -> media type
  std::uint64_t inflated_ = 0;
};

// The form in which part names compare: OPC part names are equal without
// regard to ASCII case, so a target "sharedStrings.bin" names the part
// "/xl/SharedStrings.bin". Every reader of a package looks parts up by it.
std::string part_key(std::string_view name);

// Resolves a relationship target written relative to the folder of
// `source_part` into a part name; "." and ".." segments are folded and never
// climb above the package root.
std::string resolve_target(std::string_view source_part, std::string_view target);

}  // namespace olv::dovrex::opc
