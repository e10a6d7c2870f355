/*
 * Turns a paragraph's inline items into laid-out lines with widths, heights, positions and tab
 * leaders filled in. The items are first cut into unbreakable segments, with text split at ICU's
 * line-break offsets and its already shaped glyphs shared out among the pieces, so no text is
 * shaped again. The line breaker then places segments greedily: a segment that does not fit closes
 * the current line and opens the next. A line is filled in logical order and rearranged by
 * bidirectional level only when it closes, because pen positions and tab stops are worked out in
 * logical order. Fonts are consulted only for tab leaders.
 */
#include "document-page-renderer/markdown_converters/dovrex/layout/line_break.h"

#include "document-page-renderer/markdown_converters/dovrex/layout/bidi.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cmath>
#include <memory>

namespace olv::dovrex::layout {
namespace {

// A unit the line breaker never splits. With kind items_ it carries content to place; with any
// other kind it has no items and only forces the current line to close.
struct BreakSegment {
  std::vector<InlineItem> items;
  enum Kind : std::uint8_t { items_, line, page, column } kind = items_;
};

// Byte offsets where the text may (or must) be broken, the end included.
std::vector<std::int32_t> break_offsets(std::string_view text) {
  // Created once per thread and reused by later calls. If creation fails it stays null, and every
  // text on that thread becomes one unbreakable piece.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(it) : nullptr;
  }();
  std::vector<std::int32_t> out;
  if (!iterator) {
    out.push_back(static_cast<std::int32_t>(text.size()));
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Opening the text as UTF-8 makes the iterator report byte offsets, which the callers use
  // directly to cut the string.
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    out.push_back(static_cast<std::int32_t>(text.size()));
    return out;
  }
  // The iterator keeps state from call to call, so the text has to be set again before any offset
  // is read.
  iterator->setText(ut, status);
  for (std::int32_t pos = iterator->next(); pos != icu::BreakIterator::DONE; pos = iterator->next()) {
    if (pos > 0) out.push_back(pos);
  }
  utext_close(ut);
  // Guarantees that the last offset is the text's end, so no tail is lost. An empty text gives the
  // single offset 0, which segments_of skips.
  if (out.empty() || out.back() != static_cast<std::int32_t>(text.size())) out.push_back(static_cast<std::int32_t>(text.size()));
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "é", stored as C3 A9,
  // counts as one.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool starts_with_white_space(std::string_view text) {
  if (text.empty()) return false;
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
  // U8_NEXT yields a negative value for malformed UTF-8, which counts as no white space.
  return c >= 0 && u_isUWhiteSpace(c);
}

// Every attribute of a segment but its text, glyphs and width: a piece made
// by copying the whole segment would keep the whole run's capacity.
TextSegment attributes_of(const TextSegment& s) {
  TextSegment out;
  out.highlight = s.highlight;
  out.hyperlink = s.hyperlink;
  out.note_ref = s.note_ref;
  out.font_size = s.font_size;
  out.ascent = s.ascent;
  out.descent = s.descent;
  out.color = s.color;
  out.baseline_shift = s.baseline_shift;
  out.font_id = s.font_id;
  out.bold = s.bold;
  out.italic = s.italic;
  out.strike = s.strike;
  out.double_strike = s.double_strike;
  out.field = s.field;
  out.underline = s.underline;
  out.bidi_level = s.bidi_level;
  return out;
}

// Cuts bytes [byte_start, byte_end) out of a shaped segment. The width is summed from the advances
// taken, and the clusters are not carried over, since they index the whole text and not the piece.
TextSegment piece_of(const TextSegment& whole, std::size_t byte_start, std::size_t byte_end, std::size_t chars_before,
                     std::size_t chars_in, std::size_t total_chars) {
  TextSegment piece = attributes_of(whole);
  piece.text = whole.text.substr(byte_start, byte_end - byte_start);
  auto take = [&](std::size_t g) {
    piece.glyph_ids.push_back(whole.glyph_ids[g]);
    piece.advances.push_back(whole.advances[g]);
    piece.width += whole.advances[g];
  };
  const std::size_t glyphs = whole.glyph_ids.size();
  piece.glyph_ids.reserve(std::min(glyphs, chars_in));
  piece.advances.reserve(std::min(glyphs, chars_in));
  // Clusters are compared as byte offsets into the whole text. A ligature has one cluster, so its
  // glyph goes entirely to the piece that holds that byte.
  if (whole.clusters.size() == glyphs && glyphs > 0) {
    // The glyphs of the piece's characters, in their visual order: exact
    // for ligatures, clusters and right-to-left text alike.
    for (std::size_t g = 0; g < glyphs; ++g) {
      if (whole.clusters[g] >= byte_start && whole.clusters[g] < byte_end) take(g);
    }
    return piece;
  }
  std::size_t start = 0, end = 0;
  // Without usable clusters, equal counts are read as one glyph per character, so character
  // positions serve as glyph positions.
  if (total_chars == glyphs) {
    start = chars_before;
    end = chars_before + chars_in;
  } else if (glyphs > 0) {
    // Otherwise glyphs are shared in proportion to bytes: with 8 glyphs over 10 bytes, the piece
    // [5, 10) starts at glyph 4 and ends at glyph 8. The text cannot be empty here, as segments_of
    // only asks for pieces with at least one byte.
    const double total = static_cast<double>(whole.text.size());
    start = static_cast<std::size_t>(std::llround(glyphs * static_cast<double>(byte_start) / total));
    end = std::min(glyphs, start + static_cast<std::size_t>(std::llround(
                                       static_cast<double>(byte_end - byte_start) / total * static_cast<double>(glyphs))));
    start = std::min(start, end);
  }
  for (std::size_t g = start; g < end && g < glyphs; ++g) take(g);
  return piece;
}

// Pictures and markers gather in pending until a text piece joins them and closes the segment, so
// they are not parted from the word that follows. Tabs and breaks close pending first, which keeps
// the items in order.
std::vector<BreakSegment> segments_of(const std::vector<InlineItem>& items) {
  std::vector<BreakSegment> out;
  BreakSegment pending;
  auto flush = [&] {
    if (!pending.items.empty()) {
      out.push_back(std::move(pending));
      pending = {};
    }
  };
  for (const auto& item : items) {
    if (auto* text = std::get_if<InlineText>(&item)) {
      const std::string& s = text->segment.text;
      const std::size_t total_chars = count_chars(s);
      std::size_t begin = 0, chars_before = 0;
      for (std::int32_t end_offset : break_offsets(s)) {
        const auto end = static_cast<std::size_t>(end_offset);
        if (end <= begin) continue;
        std::string_view piece_text(s.data() + begin, end - begin);
        // A piece that opens with white space does not hold on to the picture or marker before it,
        // so the line may break between them.
        if (!pending.items.empty() && starts_with_white_space(piece_text)) flush();
        const std::size_t chars_in = count_chars(piece_text);
        pending.items.push_back(InlineText{piece_of(text->segment, begin, end, chars_before, chars_in, total_chars)});
        flush();
        chars_before += chars_in;
        begin = end;
      }
    } else if (std::holds_alternative<InlineTab>(item)) {
      flush();
      // A tab is a segment of its own, so it can wrap without dragging its neighbours along.
      out.push_back(BreakSegment{{item}, BreakSegment::items_});
    } else if (std::holds_alternative<InlineLineBreak>(item)) {
      flush();
      out.push_back(BreakSegment{{}, BreakSegment::line});
    } else if (std::holds_alternative<InlinePageBreak>(item)) {
      flush();
      out.push_back(BreakSegment{{}, BreakSegment::page});
    } else if (std::holds_alternative<InlineColumnBreak>(item)) {
      flush();
      out.push_back(BreakSegment{{}, BreakSegment::column});
    } else {
      pending.items.push_back(item);  // pictures and markers stay with what follows
    }
  }
  // Pictures or markers at the end have no text after them to close their segment.
  flush();
  return out;
}

// Fills a tab's advance with a repeated character, or returns nothing when the kind is unknown,
// the font gives no usable glyph or not even one copy fits.
std::optional<TextSegment> make_leader(std::uint8_t kind, double advance, std::uint32_t font_id, double size,
                                       const FontManager& fonts) {
  const char* character = nullptr;
  double factor = 0;
  switch (kind) {
    case 1: character = "."; factor = 0.5; break;
    case 2: character = "-"; factor = 0.15; break;
    case 3:
    case 4: character = "_"; factor = 0.15; break;
    case 5: character = "\u00B7"; factor = 0.5; break;
    default: return std::nullopt;
  }
  auto shaped = fonts.shape_text(font_id, character, size);
  if (!shaped || shaped->glyph_ids.empty()) return std::nullopt;
  const double w = shaped->advances.front();
  // Keeps the pitch well above zero, as it is the divisor for the number of copies.
  if (w < 0.5) return std::nullopt;
  const double gap = factor * w;
  const double pitch = w + gap;
  // With a glyph 3 wide and factor 0.5, the gap is 1.5 and the pitch 4.5; an advance of 36 gives
  // floor(34.5 / 4.5) = 7 copies. An advance of 5 gives 0, hence no leader.
  const double n = std::floor((advance - gap) / pitch);
  if (n < 1) return std::nullopt;
  auto metrics = fonts.metrics(font_id, size);
  if (!metrics) return std::nullopt;
  TextSegment leader;
  const auto count = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < count; ++i) {
    leader.text += character;
    leader.glyph_ids.push_back(shaped->glyph_ids.front());
    // The last copy carries no gap after it.
    leader.advances.push_back(i + 1 == count ? w : pitch);
  }
  leader.font_size = size;
  leader.font_id = font_id;
  // The width is the tab's full advance and not the sum of the glyph advances, which is smaller:
  // 30 against 36 in the example above.
  leader.width = advance;
  leader.ascent = metrics->ascent;
  leader.descent = metrics->descent;
  return leader;
}

// A line's items, filled in logical order, set from left to right by the
// levels of their text; tabs, pictures and markers stand at the
// paragraph's level.
void to_visual_order(LayoutLine& line, bool right_to_left) {
  std::vector<std::uint8_t> levels;
  levels.reserve(line.items.size());
  bool reordered = false;
  for (const auto& item : line.items) {
    const auto* t = std::get_if<LineText>(&item);
    levels.push_back(t ? t->segment.bidi_level : static_cast<std::uint8_t>(right_to_left ? 1 : 0));
    reordered = reordered || levels.back() != 0;
  }
  // Purely left-to-right lines keep their order and skip the rebuild.
  if (!reordered) return;
  std::vector<LineItem> visual;
  visual.reserve(line.items.size());
  // Items are moved out of the line, so visual_order has to name each index exactly once.
  for (std::int32_t i : visual_order(levels)) visual.push_back(std::move(line.items[static_cast<std::size_t>(i)]));
  line.items = std::move(visual);
}

}  // namespace

// For ascent 10, descent 4 and a line value of 360: "exact" gives 18 whatever the content,
// "atLeast" gives max(14, 18) = 18, and any other rule scales 14 by 360 / 240 to 21.
double line_height(double ascent, double descent, const LineBreakParams& params) {
  double p = ascent + descent;
  // A line without text or pictures has no extent of its own, so it gets a height of 12 to work
  // from.
  if (p < 1) p = 12;
  if (!params.line_value) return p;
  const double v = *params.line_value;
  if (params.line_rule == "exact") return v / 20;
  if (params.line_rule == "atLeast") return std::max(p, v / 20);
  return p * v / 240;
}

std::vector<LayoutLine> break_into_lines(const std::vector<InlineItem>& items, const LineBreakParams& params,
                                         const FontManager& fonts) {
  const double content = params.available_width - params.indent_left - params.indent_right;
  // A hanging indent wins over a first-line indent and is negative: with hanging 18, the first
  // line of a left-to-right paragraph starts 18 further left and has 18 more room.
  const double first = params.hanging > 0 ? -params.hanging : params.first_line;
  // Lines past the end of an inset list have no inset.
  auto inset = [](const std::vector<double>& list, std::size_t i) { return i < list.size() ? list[i] : 0.0; };
  // The start indent, and the first line's, stand on the right of a
  // right-to-left paragraph: its lines' left ends keep the end indent.
  auto line_x = [&](std::size_t i) {
    const double left = params.right_to_left ? params.indent_right : params.indent_left + (i == 0 ? first : 0.0);
    return left + inset(params.line_left_insets, i);
  };
  auto line_available = [&](std::size_t i) {
    return i == 0 ? std::max(content - first - inset(params.line_left_insets, 0) - inset(params.line_right_insets, 0), 0.0)
                  : std::max(content - inset(params.line_left_insets, i) - inset(params.line_right_insets, i), 0.0);
  };

  std::vector<LayoutLine> lines;
  LayoutLine current;
  double pen = 0;
  // Taken from the first text or marker, so that a tab standing before any text can still have a
  // leader; later updated to whatever was placed last.
  std::optional<std::pair<std::uint32_t, double>> font;  // id and size for leaders
  for (const auto& item : items) {
    if (auto* t = std::get_if<InlineText>(&item)) {
      font = {t->segment.font_id, t->segment.font_size};
      break;
    }
    if (auto* m = std::get_if<InlineMarker>(&item)) {
      font = {m->segment.font_id, m->segment.font_size};
      break;
    }
  }

  auto close = [&](bool is_final, bool page_break) {
    // The closing line's index is the number of lines already stored, so it must be read before
    // the push; it selects the first-line indent and the insets.
    const std::size_t index = lines.size();
    current.width = pen;
    current.height = line_height(current.ascent, current.descent, params);
    current.x = line_x(index);
    current.available = line_available(index);
    current.is_final = is_final;
    current.page_break_after = page_break;
    to_visual_order(current, params.right_to_left);
    lines.push_back(std::move(current));
    current = {};
    pen = 0;
  };
  auto grow = [&](double ascent, double descent) {
    current.ascent = std::max(current.ascent, ascent);
    current.descent = std::max(current.descent, descent);
  };

  for (auto& segment : segments_of(items)) {
    if (segment.kind != BreakSegment::items_) {
      // Page and column breaks are treated alike, setting both is_final and page_break_after; a
      // line break sets neither.
      close(segment.kind != BreakSegment::line, segment.kind != BreakSegment::line);
      continue;
    }
    // The segment is measured before anything is placed. A tab counts as 36 here, since its real
    // advance depends on where the pen stands when it is reached.
    double fit = 0;
    for (const auto& item : segment.items) {
      if (auto* t = std::get_if<InlineText>(&item)) fit += t->segment.width;
      else if (auto* m = std::get_if<InlineMarker>(&item)) fit += m->segment.width;
      else if (std::holds_alternative<InlineTab>(item)) fit += 36;
      else if (auto* im = std::get_if<InlineImage>(&item)) fit += im->width;
    }
    // A segment wider than the line is still placed, whole, once the line is empty; closing an
    // empty line for it would gain nothing. The 0.01 absorbs rounding in the summed widths.
    if (!current.items.empty() && pen + fit > line_available(lines.size()) + 0.01) close(false, false);
    for (auto& item : segment.items) {
      if (auto* t = std::get_if<InlineText>(&item)) {
        grow(t->segment.ascent, t->segment.descent);
        font = {t->segment.font_id, t->segment.font_size};
        pen += t->segment.width;
        current.items.push_back(LineText{std::move(t->segment)});
      } else if (auto* m = std::get_if<InlineMarker>(&item)) {
        grow(m->segment.ascent, m->segment.descent);
        font = {m->segment.font_id, m->segment.font_size};
        pen += m->segment.width;
        current.items.push_back(LineMarker{std::move(m->segment)});
      } else if (auto* im = std::get_if<InlineImage>(&item)) {
        // A picture stands on the baseline, so its whole height counts as ascent.
        grow(im->height, 0);
        pen += im->width;
        current.items.push_back(LineImage{im->rel_id, im->width, im->height});
      } else if (std::holds_alternative<InlineTab>(item)) {
        double advance = 0;
        const TabStop* stop = nullptr;
        // The first stop beyond the pen wins, which relies on the stops being in ascending order.
        // The comparison is strict, so a pen exactly on a stop moves to the next one. Positions
        // are in twentieths: 1440 is 72, and from pen 50 the advance is 22.
        for (const auto& s : params.tab_stops) {
          if (s.position / 20.0 > pen) {
            stop = &s;
            break;
          }
        }
        if (stop) {
          advance = stop->position / 20.0 - pen;
        } else {
          // Past the last stop, tabs fall on multiples of 36: pen 40 advances 32 to 72, and pen 36
          // advances a full 36, never zero.
          advance = (std::floor(pen / 36) + 1) * 36 - pen;
        }
        LineTab tab{std::nullopt, advance};
        if (stop && stop->leader != 0 && advance >= 1 && font) {
          tab.leader = make_leader(stop->leader, advance, font->first, font->second, fonts);
        }
        pen += advance;
        current.items.push_back(std::move(tab));
      }
    }
  }
  // Runs even when nothing is pending, so an empty paragraph still yields one line, and a break at
  // the end is followed by an empty one.
  close(true, false);
  return lines;
}

}  // namespace olv::dovrex::layout
