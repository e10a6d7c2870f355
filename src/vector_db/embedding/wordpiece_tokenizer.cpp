/*
 * Turns text into the integer ids a BERT model expects, driven by settings and a vocabulary read
 * from a tokenizer.json. Loading checks the kinds of the parts it depends on and fails with a
 * message when one is unsupported, so an instance exists only once its vocabulary and three
 * special ids are resolved. Encoding decodes UTF-8 to code points, normalises them, cuts them into
 * words and punctuation marks, and matches each greedily against the vocabulary. Working on whole
 * code points keeps lengths and cuts in characters rather than bytes; pieces go back to UTF-8 only
 * for the vocabulary lookup. The const methods change no members.
 */
#include "src/vector_db/embedding/wordpiece_tokenizer.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <fstream>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

namespace olv::vector_db {

namespace {

using nlohmann::json;

// Yields one element per code point; the byte count reserved is therefore an upper bound. U8_NEXT
// advances i itself and gives a negative value for an ill-formed sequence, which becomes U+FFFD so
// that later steps see valid code points only.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(buf, static_cast<std::size_t>(n));
}

bool is_whitespace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Tab, line feed and carriage return are themselves in the control category, so they are let
// through first; otherwise normalize would delete them and join the words on either side instead
// of turning them into spaces.
bool is_control(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
      return true;
    default:
      return false;
  }
}

bool is_chinese(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// In ASCII, symbols count as punctuation too: '$', '+' and '~' fall in these ranges although
// Unicode files them under symbols, not punctuation. Beyond ASCII the Unicode category alone
// decides, so '€' stays part of its word.
bool is_punctuation(char32_t c) {
  if (c < 0x80) return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// The full lower-case mapping of one character on its own (no context).
void append_lower(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  // Two units hold a surrogate pair, for characters above U+FFFF. The result may be longer than
  // the source: U+0130 becomes 'i' plus the combining dot U+0307, hence a loop that appends
  // several code points.
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, c);
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale selects ICU's root rules, so the result does not change with the machine's
  // language settings, as Turkish rules for 'I' would make it.
  const int32_t len = u_strToLower(dst, 8, src, n, "", &status);
  if (U_FAILURE(status)) {
    out.push_back(c);
    return;
  }
  for (int32_t i = 0; i < len;) {
    UChar32 d;
    U16_NEXT(dst, i, len, d);
    out.push_back(static_cast<char32_t>(d));
  }
}

// A key holding null is treated like an absent one. The pointer returned points into j, so it may
// be used only while that document lives; from_json keeps its document for the whole call.
std::expected<const json*, std::string> member(const json& j, const char* key, const char* what) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::unexpected(std::string("tokenizer.json has no ") + what);
  return &*it;
}

std::expected<std::int64_t, std::string> special_id(const std::unordered_map<std::string, std::int64_t>& vocab,
                                                    const std::string& token) {
  auto it = vocab.find(token);
  if (it == vocab.end()) return std::unexpected("tokenizer.json's vocabulary lacks " + token);
  return it->second;
}

}  // namespace

std::expected<WordPieceTokenizer, std::string> WordPieceTokenizer::from_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return from_json(text);
}

std::expected<WordPieceTokenizer, std::string> WordPieceTokenizer::from_json(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value, which the next test
  // reports together with valid JSON that is not an object.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("tokenizer.json is not a JSON object"));
  WordPieceTokenizer t;

  auto normalizer = member(doc, "normalizer", "normalizer");
  if (!normalizer) return std::unexpected(normalizer.error());
  const json& n = **normalizer;
  if (n.value("type", "") != "BertNormalizer")
    return std::unexpected("unsupported normalizer " + n.value("type", std::string("?")) + " (BertNormalizer expected)");
  t.clean_text_ = n.value("clean_text", true);
  t.chinese_chars_ = n.value("handle_chinese_chars", true);
  t.lowercase_ = n.value("lowercase", true);
  auto accents = n.find("strip_accents");
  // Absent or null means "follow the lowercase setting", so an uncased tokenizer strips accents
  // and a cased one keeps them unless the file says otherwise.
  t.strip_accents_ = accents == n.end() || accents->is_null() ? t.lowercase_ : accents->get<bool>();

  auto pre = member(doc, "pre_tokenizer", "pre-tokenizer");
  if (!pre) return std::unexpected(pre.error());
  if ((*pre)->value("type", "") != "BertPreTokenizer")
    return std::unexpected("unsupported pre-tokenizer " + (*pre)->value("type", std::string("?")) +
                           " (BertPreTokenizer expected)");

  auto model = member(doc, "model", "model");
  if (!model) return std::unexpected(model.error());
  const json& m = **model;
  if (m.value("type", "") != "WordPiece")
    return std::unexpected("unsupported model " + m.value("type", std::string("?")) + " (WordPiece expected)");
  auto vocab = m.find("vocab");
  if (vocab == m.end() || !vocab->is_object()) return std::unexpected(std::string("tokenizer.json has no vocabulary"));
  t.vocab_.reserve(vocab->size());
  for (auto it = vocab->begin(); it != vocab->end(); ++it) {
    if (!it.value().is_number_integer()) return std::unexpected("vocabulary id of " + it.key() + " is not an integer");
    t.vocab_.emplace(it.key(), it.value().get<std::int64_t>());
  }
  t.prefix_ = m.value("continuing_subword_prefix", std::string("##"));
  t.max_word_chars_ = m.value("max_input_chars_per_word", std::size_t{100});
  // The unknown token must be in the vocabulary, because word_pieces falls back on its id for
  // whatever it cannot match.
  auto unk = special_id(t.vocab_, m.value("unk_token", std::string("[UNK]")));
  if (!unk) return std::unexpected(unk.error());
  t.unk_id_ = *unk;

  // [CLS] and [SEP] as the post-processor names them, else BERT's own.
  std::string cls = "[CLS]", sep = "[SEP]";
  // Only BertProcessing can rename the two tokens here; its entries are arrays whose first element
  // is the token text. TemplateProcessing, or no post-processor object, leaves the names above in
  // place.
  if (auto post = doc.find("post_processor"); post != doc.end() && post->is_object()) {
    const std::string type = post->value("type", "");
    if (type == "BertProcessing") {
      if (post->contains("cls") && (*post)["cls"].is_array()) cls = (*post)["cls"][0].get<std::string>();
      if (post->contains("sep") && (*post)["sep"].is_array()) sep = (*post)["sep"][0].get<std::string>();
    } else if (type != "TemplateProcessing") {
      return std::unexpected("unsupported post-processor " + type);
    }
  }
  auto cls_id = special_id(t.vocab_, cls);
  if (!cls_id) return std::unexpected(cls_id.error());
  auto sep_id = special_id(t.vocab_, sep);
  if (!sep_id) return std::unexpected(sep_id.error());
  t.cls_id_ = *cls_id;
  t.sep_id_ = *sep_id;
  return t;
}

std::u32string WordPieceTokenizer::normalize(std::string_view text) const {
  std::u32string chars = decode(text);
  std::u32string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    if (clean_text_) {
      // Dropping U+FFFD also removes what decode put in for malformed bytes. Characters are
      // deleted without leaving a space, so "a", a zero byte and "b" become the single word "ab".
      if (c == 0 || c == 0xFFFD || is_control(c)) continue;
      if (is_whitespace(c)) c = ' ';
    }
    // The added spaces make each such character a word of its own in tokenize, since these scripts
    // do not separate words by white space.
    if (chinese_chars_ && is_chinese(c)) {
      out.push_back(' ');
      out.push_back(c);
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  // Canonical decomposition splits 'é' into 'e' and U+0301, and the non-spacing mark is then left
  // out. If ICU reports an error, out keeps its earlier content and the accents stay.
  if (strip_accents_) {
    std::string utf8;
    for (char32_t c : out) append_utf8(utf8, c);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) {
      icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(utf8), status);
      if (U_SUCCESS(status)) {
        out.clear();
        for (int32_t i = 0; i < decomposed.length();) {
          const UChar32 c = decomposed.char32At(i);
          i += U16_LENGTH(c);
          if (u_charType(c) != U_NON_SPACING_MARK) out.push_back(static_cast<char32_t>(c));
        }
      }
    }
  }
  // Lower-casing comes after accent stripping, so with both on U+0130 is first reduced to 'I' and
  // then to a plain 'i', with no combining dot left behind.
  if (lowercase_) {
    std::u32string lowered;
    lowered.reserve(out.size());
    for (char32_t c : out) append_lower(lowered, c);
    out = std::move(lowered);
  }
  return out;
}

// Greedy longest match from the left. With "play" and "##ing" in the vocabulary but no longer
// match, "playing" shrinks from the right to "play", then start moves to 4 and "##ing" is found.
// An over-long word becomes one unknown id without any lookup, which also bounds the repeated
// shrinking.
void WordPieceTokenizer::word_pieces(std::u32string_view word, std::vector<std::int64_t>& out) const {
  if (word.size() > max_word_chars_) {
    out.push_back(unk_id_);
    return;
  }
  std::vector<std::int64_t> pieces;
  std::size_t start = 0;
  while (start < word.size()) {
    std::size_t end = word.size();
    std::optional<std::int64_t> found;
    while (start < end) {
      std::string piece = start > 0 ? prefix_ : std::string();
      for (std::size_t i = start; i < end; ++i) append_utf8(piece, word[i]);
      if (auto it = vocab_.find(piece); it != vocab_.end()) {
        found = it->second;
        break;
      }
      --end;
    }
    // One unmatched stretch makes the whole word unknown. Pieces already found sit in a local
    // vector for this reason, so they never reach out ahead of the unknown id.
    if (!found) {
      out.push_back(unk_id_);
      return;
    }
    pieces.push_back(*found);
    start = end;
  }
  out.insert(out.end(), pieces.begin(), pieces.end());
}

std::vector<std::int64_t> WordPieceTokenizer::tokenize(std::string_view text) const {
  const std::u32string normalized = normalize(text);
  std::vector<std::int64_t> ids;
  std::size_t word_start = 0;
  // Hands over the pending word, if any, ending before the given index. The emptiness test matters
  // for runs of spaces and adjacent punctuation, which leave nothing between two boundaries.
  auto flush = [&](std::size_t end) {
    if (end > word_start) word_pieces(std::u32string_view(normalized).substr(word_start, end - word_start), ids);
  };
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    const char32_t c = normalized[i];
    if (is_whitespace(c)) {
      flush(i);
      word_start = i + 1;
    } else if (is_punctuation(c)) {
      flush(i);
      // A punctuation mark ends the word before it and is looked up as a word itself: "don't"
      // gives "don", "'" and "t".
      word_pieces(std::u32string_view(normalized).substr(i, 1), ids);
      word_start = i + 1;
    }
  }
  // The last word has no separator after it, so it is flushed here.
  flush(normalized.size());
  return ids;
}

std::vector<std::int64_t> WordPieceTokenizer::encode(std::string_view text, std::size_t max_length) const {
  std::vector<std::int64_t> pieces = tokenize(text);
  // Two places are kept for the special tokens: a limit of 512 leaves 510 pieces. Below 2 the
  // subtraction would wrap around, so room is 0 and the result still holds both special ids,
  // exceeding the limit. Cutting before they are added keeps the separator last.
  const std::size_t room = max_length >= 2 ? max_length - 2 : 0;
  if (pieces.size() > room) pieces.resize(room);
  std::vector<std::int64_t> ids;
  ids.reserve(pieces.size() + 2);
  ids.push_back(cls_id_);
  ids.insert(ids.end(), pieces.begin(), pieces.end());
  ids.push_back(sep_id_);
  return ids;
}

}  // namespace olv::vector_db
