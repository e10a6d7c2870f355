#pragma once

// The DOCX facade: an opened package with its main document part, the
// record the layout engine reads (`LayoutInput`) and the readers of the
// package's other parts.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "document-page-renderer/error.h"
#include "document-page-renderer/markdown_converters/dovrex/opc/package.h"
#include "document-page-renderer/markdown_converters/dovrex/oxml/model.h"

namespace olv::dovrex {

struct FontFile {
  std::string name;
  std::string data;
};

struct ImageData {
  std::string data;
  std::string content_type;
};

struct LayoutInput {
  oxml::CT_Document document;
  oxml::CT_Styles styles;
  std::vector<FontFile> fonts;
  std::optional<oxml::CT_Numbering> numbering;
  std::optional<oxml::CT_Footnotes> footnotes;
  std::optional<oxml::CT_Footnotes> endnotes;
  std::optional<oxml::CoreProperties> core_properties;
  std::optional<oxml::Theme> theme;
  std::map<std::string, std::vector<oxml::CT_P>> headers;  // relationship id -> paragraphs
  std::map<std::string, std::vector<oxml::CT_P>> footers;
  std::map<std::string, ImageData> images;      // relationship id -> picture
  std::map<std::string, std::string> hyperlinks;  // relationship id -> external URL
};

class Document {
 public:
  static doc::Result<Document> open(const std::filesystem::path& path);
  static doc::Result<Document> from_package(opc::Package package);

  const opc::Package& package() const { return package_; }
  const std::string& main_part() const { return main_part_; }
  // The main document part's relationships: the only ones the facade uses.
  const std::vector<opc::Relationship>& relationships() const { return relationships_; }

  // Everything the layout reads, parsed afresh.
  doc::Result<LayoutInput> build_layout_input() const;

  // Readers of single parts. A part the package lacks reads as nothing (the
  // style sheet as an empty one); a part that is present but broken fails.
  doc::Result<oxml::CT_Document> read_document() const;
  doc::Result<oxml::CT_Styles> read_styles() const;
  doc::Result<std::optional<oxml::CT_Numbering>> read_numbering() const;
  doc::Result<std::optional<oxml::CT_Footnotes>> read_footnotes() const;
  doc::Result<std::optional<oxml::CT_Footnotes>> read_endnotes() const;
  doc::Result<std::optional<oxml::CoreProperties>> read_core_properties() const;
  doc::Result<std::optional<oxml::Theme>> read_theme() const;
  doc::Result<std::vector<FontFile>> read_fonts() const;
  std::map<std::string, ImageData> read_images() const;
  std::map<std::string, std::string> read_hyperlinks() const;

 private:
  const opc::Relationship* first_of_type(std::string_view type_suffix) const;

  opc::Package package_;
  std::string main_part_;
  std::vector<opc::Relationship> relationships_;
};

// Undoes the obfuscation of an embedded font: the first 32 bytes are XOR-ed
// with the 16 bytes of the font key GUID ("{XXXXXXXX-XXXX-...}") taken from its
// last hexadecimal pair to its first. Fails on a key that is not a GUID.
doc::Result<std::string> deobfuscate_font(std::string data, std::string_view font_key);

}  // namespace olv::dovrex
