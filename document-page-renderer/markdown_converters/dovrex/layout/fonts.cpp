#include "document-page-renderer/markdown_converters/dovrex/layout/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

namespace olv::dovrex::layout {
namespace {

struct Substitute {
  std::string_view family;
  std::vector<std::string_view> substitutes;
};

const std::vector<Substitute>& substitution_table() {
  static const std::vector<Substitute> table = {
      {"Arial", {"Liberation Sans", "Helvetica"}},
      {"Tahoma", {"Liberation Sans", "Helvetica"}},
      {"Impact", {"Liberation Sans", "Arial"}},
      {"Symbol", {"DejaVu Sans"}},
      {"Calibri", {"Carlito"}},
      {"Cambria", {"Caladea"}},
      {"Verdana", {"Liberation Sans", "DejaVu Sans"}},
      {"Georgia", {"Caladea", "Liberation Serif"}},
      {"Consolas", {"Liberation Mono", "DejaVu Sans Mono"}},
      {"Segoe UI", {"Carlito", "Liberation Sans"}},
      {"Garamond", {"Caladea", "Liberation Serif"}},
      {"Wingdings", {"Symbol"}},
      {"Courier New", {"Liberation Mono", "Courier"}},
      {"Cambria Math", {"Cambria", "Caladea"}},
      {"Book Antiqua", {"Palatino", "Liberation Serif"}},
      {"Trebuchet MS", {"Liberation Sans", "DejaVu Sans"}},
      {"Calibri Light", {"Carlito"}},
      {"Comic Sans MS", {"Liberation Sans", "DejaVu Sans"}},
      {"Times New Roman", {"Liberation Serif", "Times"}},
      {"Palatino Linotype", {"Palatino", "Liberation Serif"}},
  };
  return table;
}

constexpr std::string_view generic_tail[] = {"Carlito", "Arial", "Liberation Sans", "Helvetica", "DejaVu Sans",
                                             "Noto Sans"};

bool equal_no_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

FT_Library freetype() {
  // One library per thread: FreeType libraries are not shared across threads.
  thread_local struct Holder {
    FT_Library lib = nullptr;
    Holder() { FT_Init_FreeType(&lib); }
    ~Holder() {
      if (lib) FT_Done_FreeType(lib);
    }
  } holder;
  return holder.lib;
}

std::string freetype_error(FT_Error error) {
  const char* text = FT_Error_String(error);
  return fmt::format("FreeType error: {}", text ? text : fmt::format("code {}", error));
}

int fc_weight_to_css(int fc) {
  // fontconfig's scale: thin 0, light 50, regular 80, medium 100, demibold 180, bold 200, black 210.
  return FcWeightToOpenType(fc);
}

std::vector<FaceRecord> list_system_fonts() {
  std::vector<FaceRecord> faces;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return faces;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* font = set->fonts[i];
      FcChar8* file = nullptr;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
      FaceRecord face;
      face.path = reinterpret_cast<const char*>(file);
      int index = 0;
      FcPatternGetInteger(font, FC_INDEX, 0, &index);
      if (index < 0 || (index >> 16) != 0) continue;  // named instances of variable faces: the default serves
      face.index = static_cast<std::uint32_t>(index);
      for (int n = 0;; ++n) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(font, FC_FAMILY, n, &family) != FcResultMatch) break;
        face.families.emplace_back(reinterpret_cast<const char*>(family));
      }
      int weight = FC_WEIGHT_REGULAR;
      FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
      face.weight = fc_weight_to_css(weight);
      int slant = FC_SLANT_ROMAN;
      FcPatternGetInteger(font, FC_SLANT, 0, &slant);
      face.italic = slant != FC_SLANT_ROMAN;
      faces.push_back(std::move(face));
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  // A stable order, so equal matches always pick the same face.
  std::stable_sort(faces.begin(), faces.end(),
                   [](const FaceRecord& a, const FaceRecord& b) { return std::tie(a.path, a.index) < std::tie(b.path, b.index); });
  return faces;
}

// CSS-style distance: the wrong style costs more than any weight difference.
int match_cost(const FaceRecord& face, int weight, bool italic) {
  int cost = face.italic == italic ? 0 : 10000;
  int diff = face.weight - weight;
  if (weight <= 500) {
    cost += diff <= 0 ? -diff : 1000 + diff;  // lighter first
  } else {
    cost += diff >= 0 ? diff : 1000 - diff;  // heavier first
  }
  return cost;
}

}  // namespace

// ---- database --------------------------------------------------------------------

FontDatabase FontDatabase::with_system_fonts() {
  static std::once_flag once;
  static std::shared_ptr<const std::vector<FaceRecord>> system;
  std::call_once(once, [] { system = std::make_shared<const std::vector<FaceRecord>>(list_system_fonts()); });
  FontDatabase db;
  db.system_ = system;
  return db;
}

void FontDatabase::load_font_data(std::string bytes) {
  auto data = std::make_shared<const std::string>(std::move(bytes));
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(freetype(), reinterpret_cast<const FT_Byte*>(data->data()), static_cast<FT_Long>(data->size()),
                         -1, &face) != 0) {
    return;
  }
  const FT_Long count = face->num_faces;
  FT_Done_Face(face);
  for (FT_Long i = 0; i < count; ++i) {
    if (FT_New_Memory_Face(freetype(), reinterpret_cast<const FT_Byte*>(data->data()),
                           static_cast<FT_Long>(data->size()), i, &face) != 0) {
      continue;
    }
    FaceRecord record;
    if (face->family_name) record.families.emplace_back(face->family_name);
    record.data = data;
    record.index = static_cast<std::uint32_t>(i);
    record.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    record.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->usWeightClass > 0) {
      record.weight = os2->usWeightClass;
    }
    FT_Done_Face(face);
    if (!record.families.empty()) embedded_.push_back(std::move(record));
  }
}

const FaceRecord* FontDatabase::query(std::string_view family, int weight, bool italic) const {
  const FaceRecord* best = nullptr;
  int best_cost = 0;
  auto consider = [&](const FaceRecord& face) {
    bool named = std::any_of(face.families.begin(), face.families.end(),
                             [&](const std::string& f) { return equal_no_case(f, family); });
    if (!named) return;
    int cost = match_cost(face, weight, italic);
    if (!best || cost < best_cost) {
      best = &face;
      best_cost = cost;
    }
  };
  // Embedded faces come first: a document's own font wins over a system one.
  for (const auto& face : embedded_) consider(face);
  if (best) return best;
  if (system_) {
    for (const auto& face : *system_) consider(face);
  }
  return best;
}

std::optional<std::string> FontDatabase::generic_family(std::string_view generic) const {
  static std::mutex mutex;
  static std::map<std::string, std::optional<std::string>, std::less<>> memo;
  std::lock_guard lock(mutex);
  if (auto it = memo.find(generic); it != memo.end()) return it->second;
  std::optional<std::string> result;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(std::string(generic).c_str()));
  if (pattern) {
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult res;
    FcPattern* match = FcFontMatch(nullptr, pattern, &res);
    if (match) {
      FcChar8* family = nullptr;
      if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch) {
        result = reinterpret_cast<const char*>(family);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  memo.emplace(std::string(generic), result);
  return result;
}

std::shared_ptr<const std::string> FontDatabase::face_data(const FaceRecord& face) const {
  if (face.data) return face.data;
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const std::string>> files;
  std::lock_guard lock(mutex);
  if (auto it = files.find(face.path); it != files.end()) return it->second;
  std::ifstream in(face.path, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  auto data = std::make_shared<const std::string>(std::move(buffer).str());
  files.emplace(face.path, data);
  return data;
}

// ---- manager ------------------------------------------------------------------------

struct LoadedFont {
  std::string family;
  std::shared_ptr<const std::string> data;
  std::uint32_t id = 0;
  std::uint32_t face_index = 0;
  std::uint16_t units_per_em = 0;
  bool bold = false, italic = false;
  FontMetrics unit_metrics;  // at 1 unit per em: scaled by size / units_per_em
  hb_font_t* hb = nullptr;   // built on first shaping

  ~LoadedFont() {
    if (hb) hb_font_destroy(hb);
  }
};

std::vector<std::string> font_candidates(std::string_view family) {
  std::vector<std::string> list{std::string(family)};
  for (const auto& row : substitution_table()) {
    if (row.family != family) continue;
    for (auto sub : row.substitutes) {
      if (sub != family) list.emplace_back(sub);
    }
  }
  for (auto name : generic_tail) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
  }
  return list;
}

FontManager::FontManager() : database_(FontDatabase::with_system_fonts()) {}
FontManager::~FontManager() = default;
FontManager::FontManager(FontManager&&) noexcept = default;
FontManager& FontManager::operator=(FontManager&&) noexcept = default;

void FontManager::load_additional_fonts(const std::vector<FontFile>& files) {
  for (const auto& file : files) database_.load_font_data(file.data);
  cache_.clear();
}

LResult<std::uint32_t> FontManager::resolve_font(const std::optional<std::string>& requested, bool bold, bool italic) {
  const std::string family = requested.value_or("Arial");
  auto key = std::make_tuple(family, bold, italic);
  if (auto it = cache_.find(key); it != cache_.end()) return loaded_[it->second]->id;

  const int weight = bold ? 700 : 400;
  const FaceRecord* face = nullptr;
  for (const auto& candidate : font_candidates(family)) {
    if ((face = database_.query(candidate, weight, italic))) break;
  }
  if (!face) {
    for (auto generic : {"sans-serif", "serif", "monospace"}) {
      if (auto name = database_.generic_family(generic)) {
        if ((face = database_.query(*name, weight, italic))) break;
      }
    }
  }
  if (!face) return layout_fail(LayoutError::font_not_found, fmt::format("No font found for family '{}'", family));

  const std::uint32_t id = next_id_++;
  auto data = database_.face_data(*face);
  if (!data) return layout_fail(LayoutError::font_parse, "Failed to load font data");

  FT_Face ft = nullptr;
  if (FT_Error error = FT_New_Memory_Face(freetype(), reinterpret_cast<const FT_Byte*>(data->data()),
                                          static_cast<FT_Long>(data->size()), face->index, &ft)) {
    return layout_fail(LayoutError::font_parse, freetype_error(error));
  }
  auto font = std::make_unique<LoadedFont>();
  font->family = face->families.empty() ? family : face->families.front();
  font->data = data;
  font->id = id;
  font->face_index = face->index;
  font->units_per_em = ft->units_per_EM;
  font->bold = bold;
  font->italic = italic;
  // Typographic values when the face asks for them (USE_TYPO_METRICS), else the horizontal header's.
  double asc = ft->ascender, desc = ft->descender, gap = ft->height - ft->ascender + ft->descender;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
  if (os2 && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7)) != 0) {
    asc = os2->sTypoAscender;
    desc = os2->sTypoDescender;
    gap = os2->sTypoLineGap;
  } else if (hhea && (hhea->Ascender != 0 || hhea->Descender != 0)) {
    asc = hhea->Ascender;
    desc = hhea->Descender;
    gap = hhea->Line_Gap;
  }
  font->unit_metrics = FontMetrics{asc, -desc, gap, font->units_per_em};
  FT_Done_Face(ft);
  if (font->units_per_em == 0) return layout_fail(LayoutError::font_parse, "FreeType error: units per em is zero");

  cache_[key] = loaded_.size();
  loaded_.push_back(std::move(font));
  return id;
}

const LoadedFont* FontManager::find(std::uint32_t id) const {
  for (const auto& font : loaded_) {
    if (font->id == id) return font.get();
  }
  return nullptr;
}

LResult<ShapedText> FontManager::shape_text(std::uint32_t font_id, std::string_view text, double size) const {
  const LoadedFont* found = find(font_id);
  if (!found) return layout_fail(LayoutError::font_not_found, fmt::format("FontId({}) not loaded", font_id));
  auto* font = const_cast<LoadedFont*>(found);
  if (!font->hb) {
    hb_blob_t* blob = hb_blob_create(font->data->data(), static_cast<unsigned>(font->data->size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, font->face_index);
    hb_blob_destroy(blob);
    if (!face || hb_face_get_glyph_count(face) == 0) {
      hb_face_destroy(face);
      return layout_fail(LayoutError::shaping, "the shaping face could not be created");
    }
    font->hb = hb_font_create(face);
    hb_face_destroy(face);
    hb_font_set_scale(font->hb, font->units_per_em, font->units_per_em);
  }
  ShapedText out;
  if (text.empty()) return out;
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font->hb, buffer, nullptr, 0);
  unsigned count = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  out.glyph_ids.reserve(count);
  out.advances.reserve(count);
  const double scale = size / font->units_per_em;
  for (unsigned i = 0; i < count; ++i) {
    out.glyph_ids.push_back(static_cast<std::uint16_t>(infos[i].codepoint));
    double advance = positions[i].x_advance * scale;
    out.advances.push_back(advance);
    out.width += advance;
  }
  hb_buffer_destroy(buffer);
  return out;
}

LResult<FontMetrics> FontManager::metrics(std::uint32_t font_id, double size) const {
  const LoadedFont* font = find(font_id);
  if (!font) return layout_fail(LayoutError::font_not_found, fmt::format("FontId({}) not loaded", font_id));
  const double scale = size / font->units_per_em;
  const auto& m = font->unit_metrics;
  return FontMetrics{m.ascent * scale, m.descent * scale, m.line_gap * scale, font->units_per_em};
}

std::vector<FontData> FontManager::all_font_data() const {
  std::vector<FontData> out;
  out.reserve(loaded_.size());
  for (const auto& font : loaded_) {
    out.push_back(FontData{font->family, *font->data, font->id, font->face_index, font->bold, font->italic});
  }
  return out;
}

}  // namespace olv::dovrex::layout
