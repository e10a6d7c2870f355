/*
 * Opens a DOCX package and turns its parts into the document model. from_package finds the main
 * part and its relationships, and most readers then look up their part through these and pass it
 * to the matching parser. An optional part that is absent gives an empty value, while one that is
 * there but cannot be parsed gives an error. build_layout_input calls the readers one after
 * another under a single memory budget and stops at the first error.
 */
#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"

#include <fmt/format.h>

#include "document-page-renderer/markdown_converters/dovrex/oxml/memory_budget.h"
#include "document-page-renderer/markdown_converters/dovrex/oxml/parse.h"
#include "document-page-renderer/markdown_converters/dovrex/oxml/xml.h"

namespace olv::dovrex {
namespace {

bool has_font_extension(std::string_view name) {
  const std::string key = opc::part_key(name);
  return key.ends_with(".ttf") || key.ends_with(".otf") || key.ends_with(".ttc");
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Undoes the masking of an embedded font, in which the first 32 bytes are XORed with the font's
// GUID. XOR is its own inverse, so the same call would also mask a plain font. The key may be
// written with or without braces and hyphens.
doc::Result<std::string> deobfuscate_font(std::string data, std::string_view font_key) {
  std::string digits;
  for (char c : font_key) {
    if (c == '{' || c == '}' || c == '-') continue;
    if (hex(c) < 0) return doc::fail(fmt::format("font key {} is not a GUID", font_key));
    digits.push_back(c);
  }
  // With exactly 32 digits, all checked above, the loop below stays within the string and hex()
  // cannot return -1.
  if (digits.size() != 32) return doc::fail(fmt::format("font key {} is not a GUID", font_key));
  unsigned char key[16];
  for (int i = 0; i < 16; ++i) {
    // The GUID's hexadecimal pairs read from the last to the first.
    const std::size_t at = static_cast<std::size_t>(30 - 2 * i);
    // For i = 0 this reads digits 30 and 31, and for i = 15 digits 0 and 1.
    key[i] = static_cast<unsigned char>(hex(digits[at]) * 16 + hex(digits[at + 1]));
  }
  // The 16 key bytes are used twice, so byte 16 meets key[0] again. Shorter data is handled up to
  // its end, and bytes from 32 on stay as they are.
  for (std::size_t i = 0; i < 32 && i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ key[i % 16]);
  return data;
}

doc::Result<Document> Document::open(const std::filesystem::path& path) {
  auto package = opc::Package::open(path);
  if (!package) return std::unexpected(package.error());
  return from_package(std::move(*package));
}

// Takes over the package. On an error the half-filled Document is dropped, so a caller gets either
// a complete one or the error.
doc::Result<Document> Document::from_package(opc::Package package) {
  Document d;
  auto main = package.main_document_part();
  if (!main) return std::unexpected(main.error());
  auto rels = package.relationships(*main);
  if (!rels) return std::unexpected(rels.error());
  // Moved only now, because both lookups above still read from the local package.
  d.package_ = std::move(package);
  d.main_part_ = std::move(*main);
  d.relationships_ = std::move(*rels);
  return d;
}

// Matches the end of the type, since the transitional and strict forms of OOXML use different URIs
// with the same last segment. The result points into relationships_ and must not outlive it.
const opc::Relationship* Document::first_of_type(std::string_view type_suffix) const {
  for (const auto& rel : relationships_) {
    if (!rel.external && rel.type.ends_with(type_suffix)) return &rel;
  }
  return nullptr;
}

// Relies on main_part_ naming a part the package holds. Unlike the readers below, it has no empty
// value for a missing part.
doc::Result<oxml::CT_Document> Document::read_document() const {
  return oxml::parse_document(*package_.part(main_part_), main_part_);
}

doc::Result<oxml::CT_Styles> Document::read_styles() const {
  const auto* rel = first_of_type("/styles");
  const std::string* xml = rel ? package_.part(rel->target) : nullptr;
  // `xml` is also null when there is no relationship, so `rel` can be dereferenced after this
  // line. A document without styles gets an empty set, not an error.
  if (!xml) return oxml::CT_Styles{};
  return oxml::parse_styles(*xml, rel->target);
}

// An empty optional means that the document has no numbering part, which callers can tell apart
// from a failed parse.
doc::Result<std::optional<oxml::CT_Numbering>> Document::read_numbering() const {
  const auto* rel = first_of_type("/numbering");
  const std::string* xml = rel ? package_.part(rel->target) : nullptr;
  if (!xml) return std::optional<oxml::CT_Numbering>();
  auto n = oxml::parse_numbering(*xml, rel->target);
  if (!n) return std::unexpected(n.error());
  return std::optional(std::move(*n));
}

doc::Result<std::optional<oxml::CT_Footnotes>> Document::read_footnotes() const {
  const auto* rel = first_of_type("/footnotes");
  const std::string* xml = rel ? package_.part(rel->target) : nullptr;
  if (!xml) return std::optional<oxml::CT_Footnotes>();
  auto n = oxml::parse_notes(*xml, rel->target);
  if (!n) return std::unexpected(n.error());
  return std::optional(std::move(*n));
}

// Endnotes go through the same parser and type as footnotes; only the relationship differs.
doc::Result<std::optional<oxml::CT_Footnotes>> Document::read_endnotes() const {
  const auto* rel = first_of_type("/endnotes");
  const std::string* xml = rel ? package_.part(rel->target) : nullptr;
  if (!xml) return std::optional<oxml::CT_Footnotes>();
  auto n = oxml::parse_notes(*xml, rel->target);
  if (!n) return std::unexpected(n.error());
  return std::optional(std::move(*n));
}

doc::Result<std::optional<oxml::CoreProperties>> Document::read_core_properties() const {
  // The empty name asks for the relationships of the package itself: core properties belong to the
  // package, not to the main document part.
  auto rels = package_.relationships("");
  if (!rels) return std::unexpected(rels.error());
  for (const auto& rel : *rels) {
    if (rel.external || !rel.type.ends_with("/core-properties")) continue;
    const std::string* xml = package_.part(rel.target);
    if (!xml) break;
    auto core = oxml::parse_core_properties(*xml, rel.target);
    if (!core) return std::unexpected(core.error());
    return std::optional(std::move(*core));
  }
  return std::optional<oxml::CoreProperties>();
}

// Looks the theme up by a fixed part name, not through a relationship.
doc::Result<std::optional<oxml::Theme>> Document::read_theme() const {
  static constexpr std::string_view name = "/word/theme/theme1.xml";
  const std::string* xml = package_.part(name);
  if (!xml) return std::optional<oxml::Theme>();
  auto theme = oxml::parse_theme(*xml, name);
  if (!theme) return std::unexpected(theme.error());
  return std::optional(std::move(*theme));
}

// Collects fonts from two places: plain font files in the fonts folder, named by file, and fonts
// embedded through the font table, named by the table.
doc::Result<std::vector<FontFile>> Document::read_fonts() const {
  std::vector<FontFile> fonts;
  for (const auto& name : package_.part_names()) {
    if (opc::part_key(name).starts_with("/word/fonts/") && has_font_extension(name)) {
      fonts.push_back({name.substr(name.rfind('/') + 1), *package_.part(name)});
    }
  }
  // Obfuscated fonts are named by the font table, each with its key.
  const auto* table = first_of_type("/fontTable");
  const std::string* xml = table ? package_.part(table->target) : nullptr;
  if (!xml) return fonts;
  auto parsed = oxml::XmlPart::parse(*xml, table->target);
  if (!parsed) return std::unexpected(parsed.error());
  // The ids in the font table refer to that part's own relationships. The same id in
  // relationships_ may mean something else.
  auto rels = package_.relationships(table->target);
  if (!rels) return std::unexpected(rels.error());
  for (pugi::xml_node font : parsed->root().children("w:font")) {
    for (pugi::xml_node embed : font.children()) {
      const std::string_view kind = embed.name();
      // One font can have several of these elements, such as w:embedRegular and w:embedBold, and
      // each adds its own file under the same font name.
      if (!kind.starts_with("w:embed")) continue;
      const std::string_view id = embed.attribute("r:id").value();
      const std::string_view key = embed.attribute("w:fontKey").value();
      for (const auto& rel : *rels) {
        if (rel.id != id || rel.external) continue;
        const std::string* data = package_.part(rel.target);
        if (!data) break;
        if (key.empty()) {
          // Without a key the data is taken as it is. A file with a font extension is left to the
          // folder scan above, so that it is not added twice.
          if (!has_font_extension(rel.target)) fonts.push_back({font.attribute("w:name").value(), *data});
          break;
        }
        auto clear = deobfuscate_font(*data, key);
        // A malformed key ends the reading of all fonts, with the part's name put into the error.
        if (!clear) return std::unexpected(std::move(clear.error()).context(fmt::format("failed to read font {}", rel.target)));
        fonts.push_back({font.attribute("w:name").value(), std::move(*clear)});
        break;
      }
    }
  }
  return fonts;
}

// Keyed by relationship id, as drawings refer to pictures. A relationship whose part is missing
// gets no entry.
std::map<std::string, ImageData> Document::read_images() const {
  std::map<std::string, ImageData> images;
  for (const auto& rel : relationships_) {
    if (rel.external || !rel.type.ends_with("/image")) continue;
    if (const std::string* data = package_.part(rel.target)) images[rel.id] = {*data, package_.content_type(rel.target)};
  }
  return images;
}

// Maps relationship ids to addresses for external links. A link id without an entry here is
// written as plain text by the markdown converter.
std::map<std::string, std::string> Document::read_hyperlinks() const {
  std::map<std::string, std::string> links;
  for (const auto& rel : relationships_) {
    if (rel.external && rel.type.ends_with("/hyperlink")) links[rel.id] = rel.target;
  }
  return links;
}

doc::Result<LayoutInput> Document::build_layout_input() const {
  // Declared before the first read, so that it is in scope for all the parsing below.
  oxml::MemoryBudget budget(package_.inflated_bytes() + oxml::kReadingSlack);
  LayoutInput in;
  auto document = read_document();
  if (!document) return std::unexpected(document.error());
  in.document = std::move(*document);
  auto styles = read_styles();
  if (!styles) return std::unexpected(styles.error());
  in.styles = std::move(*styles);
  auto fonts = read_fonts();
  if (!fonts) return std::unexpected(fonts.error());
  in.fonts = std::move(*fonts);
  auto numbering = read_numbering();
  if (!numbering) return std::unexpected(numbering.error());
  in.numbering = std::move(*numbering);
  auto footnotes = read_footnotes();
  if (!footnotes) return std::unexpected(footnotes.error());
  in.footnotes = std::move(*footnotes);
  auto endnotes = read_endnotes();
  if (!endnotes) return std::unexpected(endnotes.error());
  in.endnotes = std::move(*endnotes);
  auto core = read_core_properties();
  if (!core) return std::unexpected(core.error());
  in.core_properties = std::move(*core);
  auto theme = read_theme();
  if (!theme) return std::unexpected(theme.error());
  in.theme = std::move(*theme);
  // A document may have several headers and footers, so all relationships are walked instead of
  // taking the first of a type. Each part is stored under its relationship id, by which sections
  // refer to it.
  for (const auto& rel : relationships_) {
    if (rel.external) continue;
    const bool header = rel.type.ends_with("/header");
    if (!header && !rel.type.ends_with("/footer")) continue;
    const std::string* xml = package_.part(rel.target);
    // A relationship to a missing part is passed over, while a part that fails to parse ends the
    // whole build.
    if (!xml) continue;
    auto part = oxml::parse_header_footer(*xml, rel.target);
    if (!part) return std::unexpected(part.error());
    (header ? in.headers : in.footers)[rel.id] = std::move(part->paragraphs);
  }
  in.images = read_images();
  in.hyperlinks = read_hyperlinks();
  return in;
}

}  // namespace olv::dovrex
