#include "document-page-renderer/markdown_converters/pavlix-md/convert.h"

#include <TextOutputDev.h>
#include <XRef.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document-page-renderer/markdown_converters/pavlix-md/reading_order.h"
#include "document-page-renderer/page_renderer/pdf.h"

namespace olv::pavlix_md {
namespace {

// About 10 MB of cross-reference entries per copy.
constexpr int kMaxObjectsForCopies = 1 << 18;

struct Line {
  std::string text;
  double top = 0, bottom = 0, left = 0, right = 0;
  double size = 0;  // the largest font size on the line
  bool page_start = false;
  bool block_start = false;  // the first line of one of poppler's text blocks
  bool hyphenated = false;   // ends in a hyphen that joins it to the next line
};

// Whether `next` sits on `cur`'s baseline band, to its right.
bool continues(const Line& cur, const Line& next) {
  const double height = next.bottom - next.top, cur_height = cur.bottom - cur.top;
  const double mid = (next.top + next.bottom) / 2;
  const bool same_band = mid > cur.top && mid < cur.bottom &&
                         std::abs(mid - (cur.top + cur.bottom) / 2) < 0.6 * std::max(height, cur_height);
  return same_band && next.left >= cur.right - 0.5 * std::max(height, 1.0);
}

// Whether the page reads left to right: as many of its letters or more go
// that way as the other, counted as pdftotext counts them.
bool reads_left_to_right(const TextFlow* flows) {
  long balance = 0;
  for (const TextFlow* flow = flows; flow; flow = flow->getNext()) {
    for (const TextBlock* block = flow->getBlocks(); block; block = block->getNext()) {
      for (const TextLine* line = block->getLines(); line; line = line->getNext()) {
        for (const TextWord* word = line->getWords(); word; word = word->getNext()) {
          for (int i = 0; i < word->getLength(); ++i) {
            const Direction d = direction_of(*word->getChar(i));
            balance += d == Direction::left_to_right ? 1 : d == Direction::right_to_left ? -1 : 0;
          }
        }
      }
    }
  }
  return balance >= 0;
}

// The page's lines in reading order, from poppler's text device: flows of
// blocks of lines of words, as pdftotext reads them, each line's characters
// turned from the order the page shows them into the order they are read.
std::vector<Line> page_lines(PDFDoc& document, TextOutputDev& device, int number) {
  std::vector<Line> lines;
  document.displayPage(&device, number, 72, 72, 0, true, false, false);
  const bool left_to_right = reads_left_to_right(device.getFlows());
  std::u32string shown;
  for (const TextFlow* flow = device.getFlows(); flow; flow = flow->getNext()) {
    for (const TextBlock* block = flow->getBlocks(); block; block = block->getNext()) {
      bool first = true;
      for (const TextLine* text_line = block->getLines(); text_line; text_line = text_line->getNext()) {
        Line line;
        bool any = false;
        shown.clear();
        for (const TextWord* word = text_line->getWords(); word; word = word->getNext()) {
          double x0, y0, x1, y1;
          word->getBBox(&x0, &y0, &x1, &y1);
          for (int i = 0; i < word->getLength(); ++i) shown += static_cast<char32_t>(*word->getChar(i));
          if (word->getSpaceAfter() && word->getNext()) shown += U' ';
          if (!any) {
            line.top = y0, line.bottom = y1, line.left = x0, line.right = x1;
            any = true;
          } else {
            line.top = std::min(line.top, y0);
            line.bottom = std::max(line.bottom, y1);
            line.left = std::min(line.left, x0);
            line.right = std::max(line.right, x1);
          }
          line.size = std::max(line.size, word->getFontSize());
        }
        if (!any) continue;
        line.text = reading_order(shown, left_to_right);
        line.hyphenated = text_line->isHyphenated() && line.text.ends_with('-');
        line.block_start = first;
        first = false;
        // Blocks side by side on one baseline (the cells of a table row) read
        // as one line.
        if (!lines.empty() && line.block_start && continues(lines.back(), line)) {
          Line& cur = lines.back();
          cur.text += ' ';
          cur.text += line.text;
          cur.top = std::min(cur.top, line.top);
          cur.bottom = std::max(cur.bottom, line.bottom);
          cur.right = std::max(cur.right, line.right);
          cur.size = std::max(cur.size, line.size);
          cur.hyphenated = line.hyphenated;
          continue;
        }
        lines.push_back(std::move(line));
      }
    }
  }
  return lines;
}

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

doc::Result<doc::ConvertedDocument> convert_path(const std::filesystem::path& path, const Options& options) {
  bool rebuilt = false;
  auto document = page_renderer::load_pdf(path, &rebuilt);
  if (!document) return std::unexpected(document.error());

  // Pages are read in parallel ranges, each range on its own copy of the
  // document (a poppler document serves one thread at a time), when a copy
  // is cheap: a large cross-reference table, or one the reader had to
  // rebuild, is loaded once and read alone.
  const int pages = (*document)->getNumPages();
  const bool cheap_copies = !rebuilt && (*document)->getXRef()->getNumObjects() <= kMaxObjectsForCopies;
  std::vector<std::vector<Line>> per_page(static_cast<std::size_t>(std::max(pages, 0)));
  auto read_range = [&](PDFDoc& doc, int first, int end) {
    // Reading order as pdftotext's default: no physical layout, not raw.
    TextOutputDev device(nullptr, false, 0, false, false);
    for (int i = first; i < end; ++i) per_page[static_cast<std::size_t>(i)] = page_lines(doc, device, i + 1);
  };
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const int workers = cheap_copies ? static_cast<int>(std::min<unsigned>(
                                         {hardware, 8u, static_cast<unsigned>(std::max(pages / 8, 1))}))
                                   : 1;
  const int per_worker = workers > 0 ? (pages + workers - 1) / workers : pages;
  std::vector<std::thread> threads;
  std::vector<std::optional<doc::Error>> failures(static_cast<std::size_t>(workers));
  for (int w = 1; w < workers; ++w) {
    threads.emplace_back([&, w] {
      auto copy = page_renderer::load_pdf(path);
      if (!copy) {
        failures[static_cast<std::size_t>(w)] = copy.error();
        return;
      }
      read_range(**copy, w * per_worker, std::min(pages, (w + 1) * per_worker));
    });
  }
  read_range(**document, 0, std::min(pages, per_worker));
  for (auto& t : threads) t.join();
  for (auto& f : failures) {
    if (f) return std::unexpected(*f);
  }
  std::vector<Line> lines;
  for (auto& page_text : per_page) {
    if (!page_text.empty()) page_text.front().page_start = true;
    for (auto& l : page_text) lines.push_back(std::move(l));
  }

  // The body size: the size that sets the most characters.
  std::map<long, std::size_t> chars_by_size;
  for (const auto& l : lines) chars_by_size[std::lround(l.size * 10)] += l.text.size();
  double body = 0;
  std::size_t most = 0;
  for (const auto& [size, count] : chars_by_size) {
    if (count > most) {
      most = count;
      body = static_cast<double>(size) / 10;
    }
  }

  auto heading_level = [&](const Line& l) {
    if (body <= 0 || l.size < body * options.heading_ratio) return 0;
    if (l.size >= body * 1.5) return 1;
    if (l.size >= body * 1.25) return 2;
    return 3;
  };

  doc::ConvertedDocument out;
  std::string paragraph;
  int paragraph_level = 0;
  const Line* previous = nullptr;
  auto flush = [&] {
    std::string text = trim(paragraph);
    paragraph.clear();
    if (text.empty()) return;
    if (!out.markdown.empty()) out.markdown += "\n\n";
    if (paragraph_level > 0) out.markdown += std::string(static_cast<std::size_t>(paragraph_level), '#') + " ";
    out.markdown += text;
  };
  for (const auto& l : lines) {
    const int level = heading_level(l);
    bool joins = previous && !l.page_start && !l.block_start && level == paragraph_level;
    if (joins) {
      const double height = std::max(previous->bottom - previous->top, 1.0);
      const double gap = l.top - previous->bottom;
      // A gap wider than about half a line, or a change of size, starts a new
      // paragraph.
      joins = gap < 0.6 * height && gap > -0.5 * height && std::abs(l.size - previous->size) < 0.1 * body + 0.5;
    }
    if (!joins) {
      flush();
      paragraph_level = level;
    } else if (previous->hyphenated) {
      // A word broken at the line end is joined without its hyphen.
      paragraph.pop_back();
    } else {
      paragraph += ' ';
    }
    paragraph += l.text;
    previous = &l;
  }
  flush();
  if (!out.markdown.empty()) out.markdown += '\n';
  return out;
}

}  // namespace olv::pavlix_md
