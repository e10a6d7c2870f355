#include "document-page-renderer/markdown_converters/pavlix-md/convert.h"

#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document-page-renderer/page_renderer/pdf.h"

namespace olv::pavlix_md {
namespace {

struct Line {
  std::string text;
  double top = 0, bottom = 0, left = 0, right = 0;
  double size = 0;  // the largest font size on the line
  bool page_start = false;
};

// UTF-16 to UTF-8 by hand: poppler's own conversion opens an iconv
// converter for every word.
std::string utf8(const poppler::ustring& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Words come in reading order; a word that does not continue the current
// line's baseline starts a new line.
std::vector<Line> page_lines(poppler::page& page) {
  std::vector<Line> lines;
  // Word box heights stand for font sizes: asking poppler for the font of
  // every glyph costs more than the text itself.
  auto boxes = page.text_list();
  bool space_pending = false;
  for (auto& box : boxes) {
    const poppler::rectf r = box.bbox();
    const double top = r.top(), bottom = r.bottom();
    const double height = bottom - top;
    std::string word = utf8(box.text());
    const double size = height;
    bool new_line = lines.empty();
    if (!new_line) {
      Line& cur = lines.back();
      const double mid = (top + bottom) / 2;
      const double cur_height = cur.bottom - cur.top;
      const bool same_band = mid > cur.top && mid < cur.bottom && std::abs(mid - (cur.top + cur.bottom) / 2) < 0.6 * std::max(height, cur_height);
      const bool forward = r.left() >= cur.right - 0.5 * std::max(height, 1.0);
      new_line = !(same_band && forward);
    }
    if (new_line) {
      lines.push_back({word, top, bottom, r.left(), r.right(), size, false});
    } else {
      Line& cur = lines.back();
      if (space_pending || r.left() - cur.right > 0.15 * size) cur.text += ' ';
      cur.text += word;
      cur.top = std::min(cur.top, top);
      cur.bottom = std::max(cur.bottom, bottom);
      cur.right = std::max(cur.right, r.right());
      cur.size = std::max(cur.size, size);
    }
    space_pending = box.has_space_after();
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
  auto document = page_renderer::load_pdf(path);
  if (!document) return std::unexpected(document.error());

  // Pages are read in parallel ranges, each range on its own copy of the
  // document (a poppler document serves one thread at a time).
  const int pages = (*document)->pages();
  std::vector<std::vector<Line>> per_page(static_cast<std::size_t>(std::max(pages, 0)));
  auto read_range = [&](poppler::document& doc, int first, int end) {
    for (int i = first; i < end; ++i) {
      std::unique_ptr<poppler::page> page(doc.create_page(i));
      if (!page) continue;
      per_page[static_cast<std::size_t>(i)] = page_lines(*page);
    }
  };
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const int workers = static_cast<int>(std::min<unsigned>({hardware, 8u, static_cast<unsigned>(std::max(pages / 8, 1))}));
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
    bool joins = previous && !l.page_start && level == paragraph_level;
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
