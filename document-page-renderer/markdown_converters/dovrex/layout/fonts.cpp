/*
 * Finds font faces, loads them and turns text into positioned glyphs. A requested family is
 * matched against the document's own faces and then the system's, through a list of substitutes,
 * and the chosen face becomes a loaded font with an id that later calls use. Text is cut into runs
 * of one font and script, with fontconfig choosing a font for characters the requested one lacks,
 * and HarfBuzz shapes each run. The system face list, file bytes and fallback orders are shared by
 * the whole process behind locks; a manager's own caches have no lock, so one manager serves one
 * thread at a time.
 */
#include "document-page-renderer/markdown_converters/dovrex/layout/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

namespace olv::dovrex::layout {
namespace {

// Views into string literals of a static table, so nothing here owns or frees text.
struct Substitute {
  std::string_view family;
  std::vector<std::string_view> substitutes;
};

// Rows are not followed from one to the next: Wingdings tries Symbol, but reaches DejaVu Sans
// through the generic tail and not through Symbol's row.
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

// Tried in this order after a family's own substitutes, so that an unknown family still ends on a
// common sans face when one is installed.
constexpr std::string_view generic_tail[] = {"Carlito", "Arial", "Liberation Sans", "Helvetica", "DejaVu Sans",
                                             "Noto Sans"};

bool equal_no_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters: `tolower` is undefined for negative values, which a plain char
           // holding a byte of a non-ASCII name can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Faces opened with this library are closed in the function that opened them, so none outlives the
// thread's library. Keep it so: closing the library at thread exit also frees its faces.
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
  // Null unless FreeType was built with its error strings; the bare code is shown then.
  const char* text = FT_Error_String(error);
  return fmt::format("FreeType error: {}", text ? text : fmt::format("code {}", error));
}

// Regular 80 becomes 400 and bold 200 becomes 700, the scale on which `match_cost` compares faces.
int fc_weight_to_css(int fc) {
  // fontconfig's scale: thin 0, light 50, regular 80, medium 100, demibold 180, bold 200, black 210.
  return FcWeightToOpenType(fc);
}

// The face a fontconfig pattern names, with its face index as fontconfig
// gives it (a named instance of a variable face above 0xFFFF); nothing
// without a file.
std::optional<FaceRecord> face_of(FcPattern* font) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  FaceRecord face;
  // The pattern owns this string and the family names below. They are copied into the record,
  // which lives on after the pattern is destroyed.
  face.path = reinterpret_cast<const char*>(file);
  int index = 0;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  face.index = static_cast<std::uint32_t>(index);
  // A face can carry several family names, for instance one per language; they are all kept so
  // that a request by any of them matches.
  for (int n = 0;; ++n) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(font, FC_FAMILY, n, &family) != FcResultMatch) break;
    face.families.emplace_back(reinterpret_cast<const char*>(family));
  }
  // The defaults set before the calls stand when the pattern has no such value: a face without a
  // weight counts as regular, one without a slant as upright. Oblique counts as italic.
  int weight = FC_WEIGHT_REGULAR;
  FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
  face.weight = fc_weight_to_css(weight);
  int slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(font, FC_SLANT, 0, &slant);
  face.italic = slant != FC_SLANT_ROMAN;
  return face;
}

std::vector<FaceRecord> list_system_fonts() {
  std::vector<FaceRecord> faces;
  // A configuration of its own, destroyed at the end. That is possible because the records hold
  // copies and keep no pointer into fontconfig.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return faces;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      auto face = face_of(set->fonts[i]);
      // Named instances of variable faces: the default serves.
      if (!face || (face->index >> 16) != 0) continue;
      faces.push_back(std::move(*face));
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

// fontconfig's fallback order for one family, weight and style: the
// installed outline faces as FcFontSort ranks them (trimmed, so each adds
// characters), with their character sets, and the choice made for each
// character asked so far.
struct FallbackOrder {
  FcFontSet* set = nullptr;  // owns the character sets
  // The character sets are borrowed from `set` and live as long as it does, so the two must be
  // kept and freed together.
  std::vector<std::pair<FaceRecord, const FcCharSet*>> faces;
  std::unordered_map<char32_t, int> chosen;  // index into faces, -1 for none

  // Copying would leave two owners to destroy the same font set.
  FallbackOrder(const FallbackOrder&) = delete;
  FallbackOrder& operator=(const FallbackOrder&) = delete;
  FallbackOrder() = default;
  ~FallbackOrder() {
    if (set) FcFontSetDestroy(set);
  }
};

// Returns an order in any case: when fontconfig gives nothing, it has no faces and every character
// asked of it ends as not found.
std::unique_ptr<FallbackOrder> sort_fallback_faces(std::string_view family, int weight, bool italic) {
  auto order = std::make_unique<FallbackOrder>();
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return order;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(family).c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // fontconfig expects both substitution steps before a sort: the first applies the configured
  // aliases and rules, the second fills in the properties still unset.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultMatch;
  order->set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!order->set) return order;
  for (int i = 0; i < order->set->nfont; ++i) {
    FcPattern* font = order->set->fonts[i];
    FcBool outline = FcFalse;
    FcCharSet* charset = nullptr;
    // Bitmap-only faces are passed over, as are faces without a character set, since the search by
    // character depends on it.
    if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
    auto face = face_of(font);
    if (!face) continue;
    face->index &= 0xFFFF;  // a named instance draws with its face's glyphs
    order->faces.emplace_back(std::move(*face), charset);
  }
  return order;
}

// Characters that belong to the character before them: marks, joiners,
// variation selectors and the other invisible ones, and undecodable bytes.
bool follows_previous(UChar32 c) {
  if (c < 0) return true;
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  const auto type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK ||
         type == U_CONTROL_CHAR || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
         u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR);
}

// The writing system a character asks its shaping for; scripts shaped
// alike in one direction count as one, so that a Greek letter in Latin text
// or kana among ideographs does not cut the text. Nothing for characters of
// no script (spaces, digits, punctuation), which go with their neighbours.
std::optional<UScriptCode> shaping_script(UChar32 c) {
  if (c < 0x80) {
    // Setting bit 0x20 folds capitals onto small letters, so 'A' (0x41) tests as 'a' (0x61). ASCII
    // text is settled here without asking ICU.
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return letter ? std::optional<UScriptCode>(USCRIPT_LATIN) : std::nullopt;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &status);
  if (U_FAILURE(status)) return std::nullopt;
  switch (script) {
    case USCRIPT_COMMON:
    case USCRIPT_INHERITED:
    case USCRIPT_UNKNOWN: return std::nullopt;
    case USCRIPT_GREEK:
    case USCRIPT_CYRILLIC: return USCRIPT_LATIN;
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_KATAKANA_OR_HIRAGANA:
    case USCRIPT_BOPOMOFO:
    case USCRIPT_HANGUL: return USCRIPT_HAN;
    default: return script;
  }
}

}  // namespace

// ---- database --------------------------------------------------------------------

FontDatabase FontDatabase::with_system_fonts() {
  static std::once_flag once;
  static std::shared_ptr<const std::vector<FaceRecord>> system;
  // The system is scanned once per process and the databases share the one list, so fonts
  // installed later are not seen until a restart.
  std::call_once(once, [] { system = std::make_shared<const std::vector<FaceRecord>>(list_system_fonts()); });
  FontDatabase db;
  db.system_ = system;
  return db;
}

// Bytes that FreeType cannot open add no face and raise no error; the family is then looked for
// elsewhere. The faces of a collection share one buffer.
void FontDatabase::load_font_data(std::string bytes) {
  auto data = std::make_shared<const std::string>(std::move(bytes));
  FT_Face face = nullptr;
  // Face index -1 opens no particular face: it only tells how many the file has. FreeType reads
  // from the given memory without copying it, so `data` must stay alive while a face is open.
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
    // The bold flag gives a rough 400 or 700, and the OS/2 weight class replaces it when present,
    // so a semibold face keeps its 600.
    record.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->usWeightClass > 0) {
      record.weight = os2->usWeightClass;
    }
    FT_Done_Face(face);
    // Faces are found by family name, so one without a name could not be asked for.
    if (!record.families.empty()) embedded_.push_back(std::move(record));
  }
}

// The pointer leads into the database's own lists and holds until the next `load_font_data`, which
// can move the embedded ones.
const FaceRecord* FontDatabase::query(std::string_view family, int weight, bool italic) const {
  const FaceRecord* best = nullptr;
  int best_cost = 0;
  auto consider = [&](const FaceRecord& face) {
    bool named = std::any_of(face.families.begin(), face.families.end(),
                             [&](const std::string& f) { return equal_no_case(f, family); });
    if (!named) return;
    int cost = match_cost(face, weight, italic);
    // Strictly less, so the first of equal faces stays; with the system list sorted by path and
    // index, the choice is the same on each run.
    if (!best || cost < best_cost) {
      best = &face;
      best_cost = cost;
    }
  };
  // Embedded faces come first: a document's own font wins over a system one.
  for (const auto& face : embedded_) consider(face);
  // An embedded family wins even in the wrong style: if the document brings just the regular face,
  // a bold request gets that one and not a system bold of the same name.
  if (best) return best;
  if (system_) {
    for (const auto& face : *system_) consider(face);
  }
  return best;
}

// Answers are remembered for the process, misses included, so fontconfig is asked once per generic
// name. The lock also covers the fontconfig calls.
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

// Embedded faces carry their bytes. A system file is read once per process and kept by path, so
// the faces of a collection share one copy. A file that cannot be opened gives null and is not
// remembered, so a later call tries it again.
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

std::optional<FaceRecord> FontDatabase::fallback_face(std::string_view family, int weight, bool italic,
                                                      char32_t c) const {
  // fontconfig's sort is slow: one per face family and style, shared by
  // every layout of the process. The families are those of the faces a
  // layout draws with, so a document naming many families costs no more.
  static std::mutex mutex;
  static std::map<std::tuple<std::string, int, bool>, std::unique_ptr<FallbackOrder>, std::less<>> orders;
  constexpr std::size_t kMaxOrders = 256;
  std::lock_guard lock(mutex);
  auto key = std::make_tuple(std::string(family), weight, italic);
  auto it = orders.find(key);
  if (it == orders.end()) {
    // When the table is full it is emptied as a whole, which destroys the orders and their
    // character sets. No reference into an order may therefore be kept past this call.
    if (orders.size() >= kMaxOrders) orders.clear();
    it = orders.emplace(std::move(key), sort_fallback_faces(family, weight, italic)).first;
  }
  FallbackOrder& order = *it->second;
  // The -1 put in first stays when no face has the character, so a miss is also searched for just
  // once per order.
  auto [chosen, fresh] = order.chosen.try_emplace(c, -1);
  if (fresh) {
    for (std::size_t i = 0; i < order.faces.size(); ++i) {
      if (FcCharSetHasChar(order.faces[i].second, c)) {
        chosen->second = static_cast<int>(i);
        break;
      }
    }
  }
  if (chosen->second < 0) return std::nullopt;
  // Returned by value, because the order it comes from can be cleared by a later call on another
  // thread.
  return order.faces[static_cast<std::size_t>(chosen->second)].first;
}

// ---- manager ------------------------------------------------------------------------

struct LoadedFont {
  std::string family;
  // HarfBuzz reads these bytes in place, so the font must hold them for as long as `hb` exists.
  // The destructor's body releases `hb` before the members go.
  std::shared_ptr<const std::string> data;
  std::uint32_t id = 0;
  std::uint32_t face_index = 0;
  std::uint16_t units_per_em = 0;
  bool bold = false, italic = false;
  FontMetrics unit_metrics;  // at 1 unit per em: scaled by size / units_per_em
  hb_font_t* hb = nullptr;   // null when no shaping face could be made of the bytes
  std::bitset<128> ascii;    // the ASCII characters the face has glyphs for

  LoadedFont() = default;
  LoadedFont(const LoadedFont&) = delete;
  LoadedFont& operator=(const LoadedFont&) = delete;
  ~LoadedFont() {
    if (hb) hb_font_destroy(hb);
  }

  // Without a shaping face the text fails to shape anyway: nothing to fall back for.
  bool has_glyph(char32_t c) const {
    if (!hb) return true;
    // Filled once in `load`, so the most common characters need no call into HarfBuzz.
    if (c < 128) return ascii[c];
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(hb, c, &glyph) != 0;
  }
};

namespace {

// The shaping font of a face, or null when HarfBuzz finds no glyphs in it.
hb_font_t* make_shaping_font(const std::string& data, std::uint32_t face_index, std::uint16_t units_per_em) {
  hb_blob_t* blob =
      hb_blob_create(data.data(), static_cast<unsigned>(data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, face_index);
  hb_blob_destroy(blob);
  // HarfBuzz answers unusable bytes with an empty face rather than null, so the glyph count is
  // what shows the failure.
  if (!face || hb_face_get_glyph_count(face) == 0) {
    hb_face_destroy(face);
    return nullptr;
  }
  hb_font_t* font = hb_font_create(face);
  hb_face_destroy(face);
  // With a scale equal to the units per em, advances come back in the font's own units, and
  // `shape_text` can scale them to any size.
  hb_font_set_scale(font, units_per_em, units_per_em);
  return font;
}

}  // namespace

// The requested name comes first, then its own substitutes, then the generic tail without repeats.
// Calibri gives Calibri, Carlito, Arial, Liberation Sans, Helvetica, DejaVu Sans, Noto Sans. The
// table lookup minds case, unlike the query made with each name.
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
// Defined here, with the moves, because `loaded_` owns its fonts through unique_ptr and destroying
// them needs the complete LoadedFont.
FontManager::~FontManager() = default;
FontManager::FontManager(FontManager&&) noexcept = default;
FontManager& FontManager::operator=(FontManager&&) noexcept = default;

void FontManager::load_additional_fonts(const std::vector<FontFile>& files) {
  for (const auto& file : files) database_.load_font_data(file.data);
  // A name resolved earlier may now have a face in the document itself, so names are looked up
  // anew. Loaded fonts stay, and the ids already given out keep working.
  cache_.clear();
}

LResult<std::uint32_t> FontManager::resolve_font(const std::optional<std::string>& requested, bool bold, bool italic) {
  const std::string family = requested.value_or("Arial");
  auto key = std::make_tuple(family, bold, italic);
  if (auto it = cache_.find(key); it != cache_.end()) return loaded_[it->second]->id;

  const int weight = bold ? 700 : 400;
  const FaceRecord* face = nullptr;
  for (const auto& candidate : font_candidates(family)) {
    // The first family present wins, even if its face has the wrong weight or style; later
    // candidates serve only when the earlier families are missing altogether.
    if ((face = database_.query(candidate, weight, italic))) break;
  }
  if (!face) {
    // Last resort: fontconfig names a real family for each generic, and that name is queried like
    // any other, since it need not be in the list.
    for (auto generic : {"sans-serif", "serif", "monospace"}) {
      if (auto name = database_.generic_family(generic)) {
        if ((face = database_.query(*name, weight, italic))) break;
      }
    }
  }
  if (!face) return layout_fail(LayoutError::font_not_found, fmt::format("No font found for family '{}'", family));
  auto id = load(*face, family, bold, italic);
  if (!id) return id;
  // Holds the position in `loaded_`, which works because a successful `load` appends its font
  // last. Position and id are different things: a failed load uses up an id without adding a font.
  cache_[key] = loaded_.size() - 1;
  return id;
}

LResult<std::uint32_t> FontManager::load(const FaceRecord& face, const std::string& family, bool bold, bool italic) {
  const std::uint32_t id = next_id_++;
  auto data = database_.face_data(face);
  if (!data) return layout_fail(LayoutError::font_parse, "Failed to load font data");

  FT_Face ft = nullptr;
  if (FT_Error error = FT_New_Memory_Face(freetype(), reinterpret_cast<const FT_Byte*>(data->data()),
                                          static_cast<FT_Long>(data->size()), face.index, &ft)) {
    return layout_fail(LayoutError::font_parse, freetype_error(error));
  }
  auto font = std::make_unique<LoadedFont>();
  // The face's own name, not the requested one: a Calibri request served by Carlito is listed as
  // Carlito, and its fallback order is sorted for Carlito.
  font->family = face.families.empty() ? family : face.families.front();
  font->data = data;
  font->id = id;
  font->face_index = face.index;
  font->units_per_em = ft->units_per_EM;
  font->bold = bold;
  font->italic = italic;
  // Typographic values when the face asks for them (USE_TYPO_METRICS), else the horizontal header's.
  double asc = ft->ascender, desc = ft->descender, gap = ft->height - ft->ascender + ft->descender;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
  // Bit 7 of fsSelection is USE_TYPO_METRICS; FreeType marks a missing OS/2 table with version
  // 0xFFFF.
  if (os2 && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7)) != 0) {
    asc = os2->sTypoAscender;
    desc = os2->sTypoDescender;
    gap = os2->sTypoLineGap;
  } else if (hhea && (hhea->Ascender != 0 || hhea->Descender != 0)) {
    asc = hhea->Ascender;
    desc = hhea->Descender;
    gap = hhea->Line_Gap;
  }
  // The descent is stored as a positive depth below the baseline, hence the sign change.
  font->unit_metrics = FontMetrics{asc, -desc, gap, font->units_per_em};
  FT_Done_Face(ft);
  // Rejected here because `shape_text` and `metrics` divide by this value. The FreeType face is
  // already closed, so returning leaves nothing open.
  if (font->units_per_em == 0) return layout_fail(LayoutError::font_parse, "FreeType error: units per em is zero");
  font->hb = make_shaping_font(*data, face.index, font->units_per_em);
  // A face HarfBuzz cannot use is still kept: it has metrics, while shaping with it reports an
  // error.
  if (font->hb) {
    for (char32_t c = 0; c < 128; ++c) {
      hb_codepoint_t glyph = 0;
      font->ascii[c] = hb_font_get_nominal_glyph(font->hb, c, &glyph) != 0;
    }
  }
  loaded_.push_back(std::move(font));
  return id;
}

// The fonts sit behind pointers, so the result stays good when `loaded_` grows. `font_runs`
// depends on that, as it holds two such pointers while a fallback is being loaded.
const LoadedFont* FontManager::find(std::uint32_t id) const {
  for (const auto& font : loaded_) {
    if (font->id == id) return font.get();
  }
  return nullptr;
}

LResult<ShapedText> FontManager::shape_text(std::uint32_t font_id, std::string_view text, double size,
                                            Direction direction) const {
  const LoadedFont* font = find(font_id);
  if (!font) return layout_fail(LayoutError::font_not_found, fmt::format("FontId({}) not loaded", font_id));
  if (!font->hb) return layout_fail(LayoutError::shaping, "the shaping face could not be created");
  ShapedText out;
  if (text.empty()) return out;
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  // Must come before the guess below, which fills in just the properties still unset; script and
  // language are then still taken from the text.
  if (direction != Direction::from_script) {
    hb_buffer_set_direction(buffer, direction == Direction::right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  }
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font->hb, buffer, nullptr, 0);
  unsigned count = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  out.glyph_ids.reserve(count);
  out.advances.reserve(count);
  out.clusters.reserve(count);
  // At size 12 in a font of 2048 units per em, an advance of 1024 units becomes 6.
  const double scale = size / font->units_per_em;
  for (unsigned i = 0; i < count; ++i) {
    out.glyph_ids.push_back(static_cast<std::uint16_t>(infos[i].codepoint));
    // Byte offsets into the `text` passed here. For a run shaped by `shape_runs` they count from
    // the run's beginning, not from that of the whole text.
    out.clusters.push_back(infos[i].cluster);
    double advance = positions[i].x_advance * scale;
    out.advances.push_back(advance);
    out.width += advance;
  }
  hb_buffer_destroy(buffer);
  return out;
}

std::uint32_t FontManager::fallback_for(const LoadedFont& primary, char32_t c) {
  // The font id fills the upper 32 bits and the character the lower 32, so no two pairs share a
  // key.
  const std::uint64_t key = (std::uint64_t{primary.id} << 32) | c;
  if (auto it = fallback_choice_.find(key); it != fallback_choice_.end()) return it->second;
  // The answer when no fallback has the character or the fallback fails to load: the text stays in
  // the primary font. That outcome is remembered too, so it is not searched for again.
  std::uint32_t id = primary.id;
  const bool bold = primary.bold, italic = primary.italic;
  if (auto face = database_.fallback_face(primary.family, bold ? 700 : 400, italic, c)) {
    auto face_key = std::make_tuple(face->path, face->index, bold, italic);
    // Keyed by file, face and style, so different primary fonts that fall back to the same face
    // share one loaded font.
    if (auto it = fallback_fonts_.find(face_key); it != fallback_fonts_.end()) {
      id = it->second;
    } else if (auto loaded = load(*face, face->families.empty() ? face->path : face->families.front(), bold, italic)) {
      id = *loaded;
      fallback_fonts_.emplace(std::move(face_key), id);
    }
  }
  fallback_choice_.emplace(key, id);
  return id;
}

// The runs follow one another without gaps and together cover the text. Empty text or an unknown
// font gives a single run in the font asked for, which leaves the error to `shape_text`.
std::vector<FontRun> FontManager::font_runs(std::uint32_t font_id, std::string_view text) {
  std::vector<FontRun> runs;
  const LoadedFont* primary = find(font_id);
  if (!primary || text.empty()) {
    runs.push_back(FontRun{font_id, 0, text.size()});
    return runs;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  const LoadedFont* current = primary;    // the font of the character before
  std::optional<UScriptCode> run_script;  // of the last run
  std::optional<std::size_t> neutral_from;  // where the last run's trailing characters of no script start
  std::int32_t at = 0;
  while (at < length) {
    const auto begin = static_cast<std::size_t>(at);
    UChar32 c = 0;
    // Moves `at` past the whole character and sets `c` negative for bytes it cannot decode, so the
    // loop advances on bad input as well.
    U8_NEXT(bytes, at, length, c);
    const auto end = static_cast<std::size_t>(at);
    const LoadedFont* font = current;
    std::optional<UScriptCode> script;
    const bool follows = follows_previous(c);
    if (!follows) {
      const auto cp = static_cast<char32_t>(c);
      // The primary font is preferred, so text returns to it as soon as it can. Failing that, the
      // current fallback goes on if it has the character, which keeps a stretch in one font; a new
      // search comes last.
      if (primary->has_glyph(cp)) {
        font = primary;
      } else if (current == primary || !current->has_glyph(cp)) {
        font = find(fallback_for(*primary, cp));
      }
      script = shaping_script(c);
    }
    current = font;
    if (runs.empty() || runs.back().font_id != font->id) {
      runs.push_back(FontRun{font->id, begin, end});
      run_script = script;
      // `neutral_from` was cleared when the font last changed, so moving the cut back cannot reach
      // past the start of the run being shortened.
      neutral_from.reset();
    } else if (script && run_script && *script != *run_script) {
      // Spaces and punctuation between right-to-left text and what follows
      // in another script go with the left-to-right line, not the run.
      const bool move = neutral_from && uscript_isRightToLeft(*run_script) && !uscript_isRightToLeft(*script);
      // Three Hebrew letters fill bytes 0 to 5, a space is byte 6 and a Latin letter byte 7: the
      // Hebrew run ends at 6 and the Latin one takes the space. In the opposite order the space
      // stays with the Latin run.
      const std::size_t from = move ? *neutral_from : begin;
      runs.back().end = from;
      runs.push_back(FontRun{font->id, from, end});
      run_script = script;
    } else {
      runs.back().end = end;
      // A run that opened with digits or spaces takes its script from the first letter, without a
      // cut.
      if (script) run_script = script;
    }
    if (script) {
      neutral_from.reset();
    } else if (!follows && !neutral_from) {
      neutral_from = begin;
    }
  }
  return runs;
}

// Runs come in text order, each with its own font id, which may differ from `font_id`. One run
// that fails to shape fails the whole text. New fallback fonts can be loaded on the way.
LResult<std::vector<ShapedRun>> FontManager::shape_runs(std::uint32_t font_id, std::string_view text, double size,
                                                        Direction direction) {
  std::vector<ShapedRun> out;
  for (const FontRun& run : font_runs(font_id, text)) {
    auto shaped = shape_text(run.font_id, text.substr(run.begin, run.end - run.begin), size, direction);
    if (!shaped) return std::unexpected(shaped.error());
    out.push_back(ShapedRun{run, std::move(*shaped)});
  }
  return out;
}

LResult<FontMetrics> FontManager::metrics(std::uint32_t font_id, double size) const {
  const LoadedFont* font = find(font_id);
  if (!font) return layout_fail(LayoutError::font_not_found, fmt::format("FontId({}) not loaded", font_id));
  const double scale = size / font->units_per_em;
  const auto& m = font->unit_metrics;
  // The lengths are scaled to `size`, while the units per em are passed on as they are.
  return FontMetrics{m.ascent * scale, m.descent * scale, m.line_gap * scale, font->units_per_em};
}

// Lists the fonts in the order they were loaded, fallbacks included, so it should be read after
// the last text is shaped.
std::vector<FontData> FontManager::all_font_data() const {
  std::vector<FontData> out;
  out.reserve(loaded_.size());
  for (const auto& font : loaded_) {
    out.push_back(FontData{font->family, font->data, font->id, font->face_index, font->bold, font->italic});
  }
  return out;
}

}  // namespace olv::dovrex::layout
