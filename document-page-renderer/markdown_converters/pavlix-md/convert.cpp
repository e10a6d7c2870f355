#include "document-page-renderer/markdown_converters/pavlix-md/convert.h"

#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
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

std::string utf8(const poppler::ustring& s) {
  const poppler::byte_array bytes = s.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

// Words come in reading order; a word that does not continue the current
// line's baseline starts a new line.
std::vector<Line> page_lines(poppler::page& page) {
  std::vector<Line> lines;
  auto boxes = page.text_list(poppler::page::text_list_include_font);
  bool space_pending = false;
  for (auto& box : boxes) {
    const poppler::rectf r = box.bbox();
    const double top = r.top(), bottom = r.bottom();
    const double height = bottom - top;
    std::string word = utf8(box.text());
    const double size = box.get_font_size() > 0 ? box.get_font_size() : height;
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

  std::vector<Line> lines;
  const int pages = (*document)->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page((*document)->create_page(i));
    if (!page) continue;
    auto page_text = page_lines(*page);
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
