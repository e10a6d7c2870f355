/*
 * Marks byte offsets of the text with the strength of the break there, then cuts at the strongest
 * marks until each part fits. Line ends, ICU's sentence and word bounds and the markdown parser's
 * block starts all write into one table, in which the highest mark at an offset wins. Splitter
 * fills the table in its constructor, and run works down from strong to weak breaks, joining small
 * neighbours. A long text gets a fresh Splitter for each piece, which bounds the table and the
 * parser's input.
 */
#include "src/vector_db/chunking/markdown_splitter.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace olv::vector_db {

namespace {

// Break strengths at byte offsets; a bigger one separates bigger units.
enum Level : unsigned char {
  kNone = 0,
  kWord = 2,
  kSentence = 4,
  kLine = 5,
  kNestedBlock = 11,
  kBlock = 12,
  kRule = 13,
  // Depth 1 gives 19 and depth 6 gives 14, so the top heading is the strongest break and even the
  // deepest one beats a rule at 13.
  kHeadingBase = 20,  // a heading of depth d starts a section at kHeadingBase - d
};

// The Unicode White_Space characters, longest encodings first.
constexpr std::string_view kWhiteSpace[] = {"\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
                                            "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
                                            "\u202f", "\u205f", "\u3000", "\u0085", "\u00a0", " ",      "\t",
                                            "\n",     "\r",     "\f",     "\v"};

std::size_t space_prefix(std::string_view s) {
  for (std::string_view sp : kWhiteSpace) {
    if (s.starts_with(sp)) return sp.size();
  }
  return 0;
}

std::size_t space_suffix(std::string_view s) {
  for (std::string_view sp : kWhiteSpace) {
    if (s.ends_with(sp)) return sp.size();
  }
  return 0;
}

// UTF-8 continuation bytes have the form 10xxxxxx; in valid text every other byte begins a
// character.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Counts the bytes that begin a character, so sizes are in code points: "é" takes two bytes and
// counts as 1.
std::size_t code_points(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t n = 0;
  for (std::size_t i = begin; i < end; ++i) n += !is_continuation(static_cast<unsigned char>(text[i]));
  return n;
}

// Offsets past the table are ignored and a mark is never lowered, so the order in which the passes
// run does not matter.
void raise(std::vector<unsigned char>& levels, std::size_t at, unsigned char level) {
  if (at < levels.size()) levels[at] = std::max(levels[at], level);
}

// Block starts from the markdown parser with every extension on.
void mark_blocks(std::string_view text, std::vector<unsigned char>& levels) {
  // Registration is global to the library, so it must run once even when several threads split at
  // the same time.
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(CMARK_OPT_FOOTNOTES),
                                                                     cmark_parser_free);
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser.get(), ext);
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> root(cmark_parser_finish(parser.get()), cmark_node_free);
  if (!root) return;

  std::vector<std::size_t> line_starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') line_starts.push_back(i + 1);
  }
  auto offset_of = [&](int line, int column) -> std::size_t {
    if (line < 1 || static_cast<std::size_t>(line) > line_starts.size()) return text.size();
    return std::min(text.size(), line_starts[static_cast<std::size_t>(line) - 1] + static_cast<std::size_t>(std::max(column, 1)) - 1);
  };

  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(root.get()), cmark_iter_free);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    if (event != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (node == root.get()) continue;
    const cmark_node_type type = cmark_node_get_type(node);
    if ((type & CMARK_NODE_TYPE_MASK) != CMARK_NODE_TYPE_BLOCK) continue;
    unsigned char level = kNestedBlock;
    if (type == CMARK_NODE_HEADING) {
      level = static_cast<unsigned char>(kHeadingBase - std::clamp(cmark_node_get_heading_level(node), 1, 6));
    } else if (type == CMARK_NODE_THEMATIC_BREAK) {
      level = kRule;
    } else if (cmark_node_parent(node) == root.get()) {
      // Only direct children of the document get this level. List items and nested paragraphs keep
      // the weaker one, so a list is parted from its neighbours before it is cut inside.
      level = kBlock;
    }
    raise(levels, offset_of(cmark_node_get_start_line(node), cmark_node_get_start_column(node)), level);
  }
}

void mark_icu(std::string_view text, std::vector<unsigned char>& levels) {
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  // When ICU fails its marks are missing, and blocks, lines and single characters still serve as
  // cuts.
  if (U_FAILURE(status)) return;
  for (auto [make, level] : {std::pair{&icu::BreakIterator::createSentenceInstance, kSentence},
                             std::pair{&icu::BreakIterator::createWordInstance, kWord}}) {
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(make(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) continue;
    it->setText(ut, status);
    if (U_FAILURE(status)) continue;
    // Positions in a UTF-8 UText are byte offsets, so they index the table directly; the last one
    // is text.size(), for which the table has its extra entry.
    for (int32_t at = it->first(); at != icu::BreakIterator::DONE; at = it->next()) {
      raise(levels, static_cast<std::size_t>(at), level);
    }
  }
  utext_close(ut);
}

class Splitter {
 public:
  Splitter(std::string_view text, std::size_t max) : text_(text), max_(max), levels_(text.size() + 1, kNone) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') raise(levels_, i + 1, kLine);
    }
    mark_icu(text, levels_);
    mark_blocks(text, levels_);
  }

  std::vector<std::string> run() {
    split(0, text_.size());
    return std::move(chunks_);
  }

 private:
  void emit(std::size_t begin, std::size_t end) {
    std::string_view piece = trim_white_space(text_.substr(begin, end - begin));
    if (!piece.empty()) chunks_.emplace_back(piece);
  }

  void split(std::size_t begin, std::size_t end) {
    if (code_points(text_, begin, end) <= max_) {
      emit(begin, end);
      return;
    }
    unsigned char top = kNone;
    // The mark at begin is left out, since a cut there would divide nothing. After cutting at the
    // strongest level each unit has only weaker breaks inside, so the recursion ends.
    for (std::size_t i = begin + 1; i < end; ++i) top = std::max(top, levels_[i]);
    // The units of this range: between breaks of the strongest level in it,
    // or single code points when there is no break at all.
    std::vector<std::size_t> bounds{begin};
    for (std::size_t i = begin + 1; i < end; ++i) {
      const bool cut = top == kNone ? !is_continuation(static_cast<unsigned char>(text_[i])) : levels_[i] >= top;
      if (cut) bounds.push_back(i);
    }
    bounds.push_back(end);

    // Joins neighbouring units while they fit; a unit too big alone is split
    // at its own weaker breaks.
    std::size_t run_begin = bounds[0], run_chars = 0;
    for (std::size_t u = 0; u + 1 < bounds.size(); ++u) {
      const std::size_t b = bounds[u], e = bounds[u + 1];
      const std::size_t chars = code_points(text_, b, e);
      if (chars > max_) {
        // The run before an oversized unit goes out first, which keeps the chunks in text order.
        if (run_begin < b) emit(run_begin, b);
        split(b, e);
        run_begin = e;
        run_chars = 0;
        continue;
      }
      // With a limit of 10 and units of 4, 5 and 6 characters, the first two join to 9; 9 + 6 = 15
      // is too much, so they go out and a new run begins with the 6.
      if (run_chars + chars > max_) {
        emit(run_begin, b);
        run_begin = b;
        run_chars = 0;
      }
      run_chars += chars;
    }
    if (run_begin < end) emit(run_begin, end);
  }

  std::string_view text_;
  std::size_t max_;
  std::vector<unsigned char> levels_;
  std::vector<std::string> chunks_;
};

// The markdown parser aborts the process on a buffer past 1 GiB, and the
// break marks take a byte per byte of text: a long text is split in pieces
// of at most this size, each on its own.
constexpr std::size_t kPieceBytes = std::size_t{16} << 20;

// Where the first piece of a long text ends: after its last blank line, else
// after its last line end, else at a character boundary.
std::size_t piece_end(std::string_view text) {
  if (text.size() <= kPieceBytes) return text.size();
  const std::string_view window = text.substr(0, kPieceBytes);
  // Both line ends stay with the first piece. A match at offset 0 is passed over, because it would
  // make a piece of line ends only.
  if (auto blank = window.rfind("\n\n"); blank != std::string_view::npos && blank > 0) return blank + 2;
  if (auto line = window.rfind('\n'); line != std::string_view::npos && line > 0) return line + 1;
  // The text is longer than the window here, so text[end] exists. Stepping back stops at 1, so a
  // piece is never empty and the caller's loop moves on.
  std::size_t end = kPieceBytes;
  while (end > 1 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  return end;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  while (std::size_t n = space_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = space_suffix(s)) s.remove_suffix(n);
  return s;
}

std::expected<std::vector<std::string>, std::string> split_markdown(std::string_view text, std::size_t max_chars) {
  // A limit of 0 would make split call itself on the same single character without end.
  if (max_chars == 0) return std::unexpected(std::string(kZeroChunkSize));
  if (text.size() <= kPieceBytes) return Splitter(text, max_chars).run();
  std::vector<std::string> chunks;
  while (!text.empty()) {
    const std::size_t end = piece_end(text);
    for (auto& chunk : Splitter(text.substr(0, end), max_chars).run()) chunks.push_back(std::move(chunk));
    text.remove_prefix(end);
  }
  return chunks;
}

}  // namespace olv::vector_db
