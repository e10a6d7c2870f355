#pragma once

// The layout's one access to fonts: a face database over the system's font
// list plus the document's embedded fonts, family resolution with
// substitutes, metrics and shaping. One manager serves one layout call.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "document-page-renderer/markdown_converters/dovrex/facade/document.h"
#include "document-page-renderer/markdown_converters/dovrex/layout/types.h"

namespace olv::dovrex::layout {

// One face the database knows: where its bytes are and how it matches.
struct FaceRecord {
  std::vector<std::string> families;  // first one is the face's own family name
  std::string path;                   // empty for an embedded face
  std::shared_ptr<const std::string> data;  // embedded bytes, or loaded on first use
  std::uint32_t index = 0;
  int weight = 400;  // CSS scale
  bool italic = false;
};

class FontDatabase {
 public:
  // The system's faces, listed once per process.
  static FontDatabase with_system_fonts();

  // Registers every face FreeType reads in `bytes`; a file it cannot read adds nothing.
  void load_font_data(std::string bytes);

  // The best face of the family (family names compared without case) for the
  // weight and style, or nothing when no face records that family.
  const FaceRecord* query(std::string_view family, int weight, bool italic) const;

  // The family fontconfig names for a generic name (sans-serif, serif, monospace).
  std::optional<std::string> generic_family(std::string_view generic) const;

  // The face's bytes (a system file is read on first use and shared).
  std::shared_ptr<const std::string> face_data(const FaceRecord& face) const;

  // The installed face that draws `c` in text set in `family` at the weight
  // and style: the first face of fontconfig's fallback order for that
  // family and style whose character set holds `c`; nothing when no face
  // has it.
  std::optional<FaceRecord> fallback_face(std::string_view family, int weight, bool italic, char32_t c) const;

 private:
  std::shared_ptr<const std::vector<FaceRecord>> system_;
  std::vector<FaceRecord> embedded_;
};

struct LoadedFont;

// A stretch of a text drawn with one font: bytes [begin, end).
struct FontRun {
  std::uint32_t font_id = 0;
  std::size_t begin = 0, end = 0;
};

struct ShapedRun {
  FontRun run;
  ShapedText shaped;
};

// The direction a text is shaped in: the one its script has, or the one its
// place in the paragraph's bidirectional order gives it.
enum class Direction : std::uint8_t { from_script, left_to_right, right_to_left };

class FontManager {
 public:
  FontManager();
  ~FontManager();
  FontManager(FontManager&&) noexcept;
  FontManager& operator=(FontManager&&) noexcept;

  void load_additional_fonts(const std::vector<FontFile>& files);
  LResult<std::uint32_t> resolve_font(const std::optional<std::string>& family, bool bold, bool italic);
  LResult<ShapedText> shape_text(std::uint32_t font_id, std::string_view text, double size,
                                 Direction direction = Direction::from_script) const;
  LResult<FontMetrics> metrics(std::uint32_t font_id, double size) const;
  std::vector<FontData> all_font_data() const;

  // `text` cut where the font that draws it or its writing system changes
  // (the shaper takes a run's script and direction from its text). A
  // character is drawn from `font_id` when that font has a glyph for it;
  // otherwise from the fallback font drawing the characters just before it
  // when that one has it, else from the installed face fontconfig chooses
  // for it (loaded under an id of its own); a character no installed face
  // has stays with `font_id`. Marks, joiners and other invisible characters
  // stay with the character before them.
  std::vector<FontRun> font_runs(std::uint32_t font_id, std::string_view text);
  // Each run of `font_runs` shaped with its own font.
  LResult<std::vector<ShapedRun>> shape_runs(std::uint32_t font_id, std::string_view text, double size,
                                             Direction direction = Direction::from_script);

 private:
  const LoadedFont* find(std::uint32_t id) const;
  // Loads one face under the next id; `family` names it when the face records no family.
  LResult<std::uint32_t> load(const FaceRecord& face, const std::string& family, bool bold, bool italic);
  // The font drawing `c` when `primary` has no glyph for it (the primary's id when none has).
  std::uint32_t fallback_for(const LoadedFont& primary, char32_t c);

  FontDatabase database_;
  std::vector<std::unique_ptr<LoadedFont>> loaded_;
  std::map<std::tuple<std::string, bool, bool>, std::size_t> cache_;
  // Fallback choices: (primary id, character) to font id, and the faces
  // loaded for them by (file, face index, bold, italic).
  std::unordered_map<std::uint64_t, std::uint32_t> fallback_choice_;
  std::map<std::tuple<std::string, std::uint32_t, bool, bool>, std::uint32_t> fallback_fonts_;
  std::uint32_t next_id_ = 0;
};

// The candidates tried for a family, in order: itself, its substitutes, the generic tail.
std::vector<std::string> font_candidates(std::string_view family);

}  // namespace olv::dovrex::layout
