#include "document-page-renderer/page_renderer/pdf_object_bounds.h"

#include <XRef.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace olv::page_renderer {
namespace {

// The reader's character classes.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
bool is_delimiter(char c) { return c != '\0' && std::strchr("()<>[]{}/%", c) != nullptr; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The largest table the reader allocates: it grows its table in powers of
// two from 1024 entries and refuses, before allocating, one of INT_MAX /
// sizeof(XRefEntry) entries or more. A number asking for more costs nothing:
// the reader gives up on it and rebuilds the table from the objects.
constexpr std::uint64_t largest_table() {
  std::uint64_t n = 1024;
  while (n * 2 < INT_MAX / sizeof(XRefEntry)) n *= 2;
  return n;
}
constexpr std::uint64_t kLargestTable = largest_table();

struct Token {
  enum Kind { end, name, integer, keyword, dict_open, dict_close, array_open, array_close, other } kind = end;
  std::string text;         // a name decoded (cut after 8 bytes), a keyword as written
  std::uint64_t value = 0;  // an integer's value, saturated
  std::size_t end_at = 0;   // just past the token
};

// The dictionary entries that size the table.
struct SizingEntries {
  std::optional<std::uint64_t> size;
  std::string type;
  std::vector<std::uint64_t> index;  // (first, count) pairs
};

class Scanner {
 public:
  explicit Scanner(std::string_view pdf)
      : s_(pdf), bound_(max_plausible_objects(pdf.size())), budget_(2 * pdf.size() + (std::size_t{1} << 20)) {}

  std::optional<std::string> run() {
    for (std::size_t i = find("trailer", 0); i != npos && !failure_; i = find("trailer", i + 7)) {
      if (starts_token(i)) trailer(i + 7);
    }
    for (std::size_t i = find("obj", 0); i != npos && !failure_; i = find("obj", i + 3)) {
      if (ends_token(i + 3) && !preceded_by_end(i)) object(i);
    }
    for (std::size_t i = find("xref", 0); i != npos && !failure_; i = find("xref", i + 4)) {
      if (ends_token(i + 4) && (i == 0 || is_space(s_[i - 1]))) xref_table(i + 4);
    }
    if (everywhere_) {
      for (std::size_t i = find("/", 0); i != npos && !failure_; i = find("/", i)) i = name_anywhere(i + 1);
    }
    if (!failure_) rebuilt_table();
    return failure_;
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  std::size_t find(std::string_view needle, std::size_t from) const {
    if (from >= s_.size()) return npos;
    const void* at = ::memmem(s_.data() + from, s_.size() - from, needle.data(), needle.size());
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - s_.data()) : npos;
  }

  bool starts_token(std::size_t i) const { return i == 0 || is_space(s_[i - 1]) || is_delimiter(s_[i - 1]); }
  bool ends_token(std::size_t i) const { return i >= s_.size() || is_space(s_[i]) || is_delimiter(s_[i]); }
  bool preceded_by_end(std::size_t i) const { return i >= 3 && s_.compare(i - 3, 3, "end") == 0; }

  std::size_t skip_space(std::size_t i) const {
    while (i < s_.size() && is_space(s_[i])) ++i;
    return i;
  }

  // White space and comments.
  std::size_t skip_filler(std::size_t i) const {
    for (;;) {
      i = skip_space(i);
      if (i >= s_.size() || s_[i] != '%') return i;
      while (i < s_.size() && s_[i] != '\n' && s_[i] != '\r') ++i;
    }
  }

  // A non-negative integer at i: its value (saturated) and its end.
  std::optional<std::pair<std::uint64_t, std::size_t>> integer(std::size_t i) const {
    if (i >= s_.size() || !is_digit(s_[i])) return std::nullopt;
    std::uint64_t v = 0;
    while (i < s_.size() && is_digit(s_[i])) {
      v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(s_[i] - '0'), UINT64_MAX / 16);
      ++i;
    }
    return std::pair{v, i};
  }

  void check(std::uint64_t objects, std::string_view what) {
    if (objects <= bound_ || failure_) return;
    failure_ = fmt::format("{} {} is more objects than a file of {} bytes holds", what, objects, s_.size());
  }

  // One token as the reader's lexer reads it.
  Token token(std::size_t i) const {
    Token t;
    i = skip_filler(i);
    t.end_at = i;
    if (i >= s_.size()) return t;
    const char c = s_[i];
    if (c == '(') {
      // A string: nested parentheses balance, a backslash escapes one byte.
      int depth = 0;
      for (; i < s_.size(); ++i) {
        if (s_[i] == '\\') {
          ++i;
        } else if (s_[i] == '(') {
          ++depth;
        } else if (s_[i] == ')' && --depth == 0) {
          ++i;
          break;
        }
      }
      t.kind = Token::other;
    } else if (c == '<' && i + 1 < s_.size() && s_[i + 1] == '<') {
      t.kind = Token::dict_open;
      i += 2;
    } else if (c == '>' && i + 1 < s_.size() && s_[i + 1] == '>') {
      t.kind = Token::dict_close;
      i += 2;
    } else if (c == '<') {
      while (i < s_.size() && s_[i] != '>') ++i;
      i = std::min(i + 1, s_.size());
      t.kind = Token::other;
    } else if (c == '[' || c == ']') {
      t.kind = c == '[' ? Token::array_open : Token::array_close;
      ++i;
    } else if (c == '/') {
      ++i;
      while (i < s_.size() && !is_space(s_[i]) && !is_delimiter(s_[i])) {
        if (s_[i] == '#' && i + 2 < s_.size() && hex(s_[i + 1]) >= 0 && hex(s_[i + 2]) >= 0) {
          if (t.text.size() <= 8) t.text += static_cast<char>(hex(s_[i + 1]) * 16 + hex(s_[i + 2]));
          i += 3;
        } else {
          if (t.text.size() <= 8) t.text += s_[i];
          ++i;
        }
      }
      t.kind = Token::name;
    } else if (is_delimiter(c)) {
      t.kind = Token::other;
      ++i;
    } else {
      const std::size_t start = i;
      while (i < s_.size() && !is_space(s_[i]) && !is_delimiter(s_[i])) ++i;
      const std::string_view word = s_.substr(start, i - start);
      const std::size_t digits = word.find_first_not_of("0123456789", word.starts_with('+') ? 1 : 0);
      if (digits == std::string_view::npos && word != "+") {
        t.kind = Token::integer;
        t.value = integer(word.starts_with('+') ? start + 1 : start)->first;
      } else {
        t.kind = Token::keyword;
        t.text = std::string(word.substr(0, 16));
      }
    }
    t.end_at = i;
    return t;
  }

  // The top-level /Size, /Type and /Index of the dictionary whose "<<" ends
  // at i. Every dictionary read this way takes from one budget of about
  // twice the file: a file that spends it has every /Size and /Index of the
  // rest of it checked wherever they stand.
  std::optional<SizingEntries> dict(std::size_t i) {
    if (everywhere_) return std::nullopt;
    SizingEntries d;
    const std::size_t start = i;
    int depth = 0;  // inside nested dictionaries and arrays
    std::string key;
    bool value_next = false;
    for (;;) {
      if (i - start > budget_) {
        budget_ = 0;
        everywhere_ = true;
        return std::nullopt;
      }
      Token t = token(i);
      i = t.end_at;
      if (t.kind == Token::end) break;
      if (depth > 0) {
        if (t.kind == Token::dict_open || t.kind == Token::array_open) ++depth;
        if (t.kind == Token::dict_close || t.kind == Token::array_close) --depth;
        continue;
      }
      if (t.kind == Token::dict_close) break;
      if (!value_next) {
        value_next = t.kind == Token::name;
        if (value_next) key = std::move(t.text);
        if (t.kind == Token::dict_open || t.kind == Token::array_open) ++depth;
        continue;
      }
      value_next = false;
      if (key == "Size" && t.kind == Token::integer) {
        d.size = t.value;
      } else if (key == "Type" && t.kind == Token::name) {
        d.type = std::move(t.text);
      } else if (key == "Index" && t.kind == Token::array_open) {
        for (Token e = token(i); e.kind == Token::integer; e = token(i)) {
          d.index.push_back(e.value);
          i = e.end_at;
        }
      } else if (t.kind == Token::dict_open || t.kind == Token::array_open) {
        ++depth;
      }
    }
    budget_ -= std::min(budget_, i - start);
    return d;
  }

  void trailer(std::size_t i) {
    const std::size_t at = skip_filler(i);
    if (s_.compare(at, 2, "<<") != 0) return;
    if (auto d = dict(at + 2); d && d->size) check(*d->size, "/Size");
  }

  // "N G obj" at `obj`: a cross-reference stream's dictionary sizes the
  // table like a trailer.
  void object(std::size_t obj) {
    auto back_over_integer = [&](std::size_t end) -> std::optional<std::size_t> {
      std::size_t b = end;
      while (b > 0 && is_digit(s_[b - 1])) --b;
      if (b == end) return std::nullopt;
      return b;
    };
    std::size_t i = obj;
    while (i > 0 && is_space(s_[i - 1])) --i;
    auto gen = back_over_integer(i);
    if (!gen) return;
    i = *gen;
    while (i > 0 && is_space(s_[i - 1])) --i;
    if (!back_over_integer(i)) return;
    const std::size_t at = skip_filler(obj + 3);
    if (s_.compare(at, 2, "<<") != 0) return;
    auto d = dict(at + 2);
    if (!d || d->type != "XRef") return;
    if (d->size) check(*d->size, "/Size");
    for (std::size_t k = 0; k + 1 < d->index.size(); k += 2) {
      check(d->index[k] + d->index[k + 1], "/Index range ending at");
    }
  }

  // A classic table. The reader sizes its table for each subsection before
  // reading its entries; when an entry or a header is not what it expects,
  // it gives the table up (and its memory with it) and rebuilds it from the
  // objects. Only a table read through to its trailer keeps its size.
  void xref_table(std::size_t i) {
    std::uint64_t top = 0;
    for (;;) {
      i = skip_space(i);
      if (s_.compare(i, 7, "trailer") == 0) break;
      auto first = integer(i);
      if (!first || first->first > INT_MAX) return;
      auto count = integer(skip_space(first->second));
      if (!count || count->first > INT_MAX || first->first > INT_MAX - count->first) return;
      if (first->first + count->first > kLargestTable) return;
      i = count->second;
      for (std::uint64_t e = 0; e < count->first; ++e) {
        auto offset = integer(skip_space(i));
        if (!offset) return;
        auto generation = integer(skip_space(offset->second));
        if (!generation || generation->first > INT_MAX) return;
        const std::size_t kind = skip_space(generation->second);
        if (kind >= s_.size() || (s_[kind] != 'n' && s_[kind] != 'f') || !ends_token(kind + 1)) return;
        i = kind + 1;
      }
      top = std::max(top, first->first + count->first);
    }
    check(top, "cross-reference subsection ending at");
  }

  // After the dictionary budget is spent: a name anywhere, after its '/'.
  std::size_t name_anywhere(std::size_t i) {
    Token t = token(i - 1);
    const std::size_t end = t.end_at;
    if (t.text == "Size") {
      if (auto n = integer(skip_space(end))) check(n->first, "/Size");
    } else if (t.text == "Index") {
      std::size_t j = skip_space(end);
      if (j < s_.size() && s_[j] == '[') {
        for (;;) {
          auto first = integer(skip_space(j + 1));
          if (!first) break;
          auto count = integer(skip_space(first->second));
          if (!count) break;
          check(first->first + count->first, "/Index range ending at");
          j = count->second - 1;
        }
      }
    }
    return std::max(end, i);
  }

  // A damaged file's table is rebuilt from its lines: the reader takes a
  // line (at most 255 bytes of it) or the rest of a line after an "endobj",
  // and a number N there, after white space, followed by a generation and
  // "obj" (each may begin the next line) sizes the table for N. N is read as
  // the C library's atoi reads it, so numbers past INT_MAX wrap; the reader
  // gives up at once on one past its largest table. This follows it line by
  // line.
  void rebuilt_table() {
    std::size_t pos = 0;
    char buf[256];
    std::size_t begin = 0, length = 0;
    // The next line's bounds: up to its end of line ("\r\n" taken as one)
    // or 255 bytes, whichever comes first.
    auto next_bounds = [&]() {
      if (pos >= s_.size()) return false;
      begin = pos;
      const std::size_t span = std::min(s_.size() - pos, sizeof buf - 1);
      const char* base = s_.data() + pos;
      const char* eol = static_cast<const char*>(std::memchr(base, '\n', span));
      if (const char* cr = static_cast<const char*>(std::memchr(base, '\r', eol ? eol - base : span))) eol = cr;
      length = eol ? static_cast<std::size_t>(eol - base) : span;
      pos += length;
      if (eol) {
        ++pos;
        if (*eol == '\r' && pos < s_.size() && s_[pos] == '\n') ++pos;
      }
      return true;
    };
    auto next_line = [&]() {
      if (!next_bounds()) return false;
      std::memcpy(buf, s_.data() + begin, length);
      buf[length] = '\0';
      return true;
    };
    auto c_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // Past the digits at q and the white space after them, which may run to
    // the line's end: the reader then goes on at the next line's start. False
    // when the digits are not followed by white space.
    auto past_digits = [&](char*& q) {
      do ++q;
      while (*q && is_digit(*q));
      if (*q != '\0' && !c_space(*q)) return false;
      if (*q == '\0') {
        next_line();
        q = buf;
      } else {
        ++q;
      }
      while (*q && c_space(*q)) ++q;
      return true;
    };
    std::uint64_t size = 0;
    int highest = 0;
    std::size_t next_end_obj = find("endobj", 0);  // the first at or after the line, found a pass at a time
    while (next_bounds()) {
      // Most lines hold neither a number at their start nor an "endobj"
      // (the reader reads each as a C string, up to a NUL): they are passed
      // over unread.
      const char* line = s_.data() + begin;
      const void* nul = std::memchr(line, '\0', length);
      const std::size_t text = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - line) : length;
      std::size_t first = 0;
      while (first < text && is_space(line[first])) ++first;
      if (next_end_obj < begin) next_end_obj = find("endobj", begin);
      const bool ends_an_object = next_end_obj != npos && next_end_obj + 6 <= begin + text;
      if (!(first < text && is_digit(line[first])) && !ends_an_object) continue;
      std::memcpy(buf, line, length);
      buf[length] = '\0';
      char* p = buf;
      while (*p && is_space(*p)) ++p;
      bool once = true;
      char* end_obj = nullptr;
      while ((end_obj = std::strstr(p, "endobj")) != nullptr || once) {
        once = false;
        if (end_obj) {
          once = true;
          *end_obj = '\0';
        }
        if (is_digit(*p)) {
          const int num = static_cast<int>(std::strtol(p, nullptr, 10));
          if (num > 0 && past_digits(p) && is_digit(*p) && past_digits(p) && std::strncmp(p, "obj", 3) == 0 &&
              static_cast<std::uint64_t>(num) >= size) {
            const std::uint64_t wanted = (static_cast<std::uint64_t>(num) + 1 + 255) & ~std::uint64_t{255};
            if (num >= INT_MAX - 1 - 255 || wanted > kLargestTable) {
              return check(static_cast<std::uint64_t>(highest), "object number");
            }
            size = wanted;
            highest = num;
          }
        }
        if (end_obj) {
          p = end_obj + 6;
          while (*p && is_space(*p)) ++p;
        }
      }
    }
    check(static_cast<std::uint64_t>(highest), "object number");
  }

  std::string_view s_;
  std::uint64_t bound_;
  std::size_t budget_;
  bool everywhere_ = false;
  std::optional<std::string> failure_;
};

}  // namespace

std::uint64_t max_plausible_objects(std::uint64_t length) {
  return std::max<std::uint64_t>(std::uint64_t{1} << 20, length / 8);
}

std::optional<std::string> implausible_object_numbers(std::string_view pdf) { return Scanner(pdf).run(); }

}  // namespace olv::page_renderer
