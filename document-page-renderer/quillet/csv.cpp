/*
 * Reads delimited text into a markdown table. parse_csv guesses the delimiter from the first line,
 * pulls records from CsvReader one at a time and checks each before keeping it; the first becomes
 * the header that fixes the field count for the rest. The reader's record and line counters serve
 * the error messages, and they describe the record last returned by next.
 */
#include <fmt/format.h>

#include "document-page-renderer/quillet/sheets.h"
#include "platform/json/detail/utf8.h"

namespace quillet::sheets {
namespace {

// A strict reader of delimited records: double-quoted fields with doubled
// quotes inside, CR, LF or CRLF ends, empty lines skipped, no trimming.
class CsvReader {
 public:
  CsvReader(std::string_view in, char delimiter) : in_(in), delim_(delimiter) {}

  // False at the end of the input.
  bool next(Row& record) {
    record.clear();
    // Empty lines hold no record.
    while (pos_ < in_.size() && (in_[pos_] == '\n' || in_[pos_] == '\r')) {
      // Only the line feed counts, so an empty CRLF line advances the number by one.
      if (in_[pos_] == '\n') ++line_;
      ++pos_;
    }
    if (pos_ >= in_.size()) return false;
    ++record_no_;
    // Taken before the fields are read, so a record whose quoted field spans several lines is
    // reported by its first line.
    record_line_ = line_;
    std::string field;
    for (;;) {
      field.clear();
      // A quote is special only at the start of a field: a"b stays as it is, while "a""b" becomes
      // a"b.
      if (pos_ < in_.size() && in_[pos_] == '"') {
        ++pos_;
        for (;;) {
          if (pos_ >= in_.size()) break;  // an unclosed quote runs to the end
          char c = in_[pos_++];
          if (c == '"') {
            if (pos_ < in_.size() && in_[pos_] == '"') {
              field += '"';
              ++pos_;
              continue;
            }
            break;
          }
          if (c == '\n') ++line_;
          field += c;
        }
      }
      // Unquoted text, or whatever follows a closing quote, runs to the delimiter.
      while (pos_ < in_.size() && in_[pos_] != delim_ && in_[pos_] != '\n' && in_[pos_] != '\r') field += in_[pos_++];
      // Runs before the end check, so a delimiter at the very end still yields a last, empty
      // field: "a," has two fields.
      record.push_back(field);
      if (pos_ >= in_.size()) return true;
      char c = in_[pos_++];
      if (c == delim_) continue;
      // Takes CRLF as one line end; otherwise the line feed would be counted again as an empty
      // line.
      if (c == '\r' && pos_ < in_.size() && in_[pos_] == '\n') ++pos_;
      ++line_;
      return true;
    }
  }

  std::size_t record_no() const { return record_no_; }
  std::size_t record_line() const { return record_line_; }

 private:
  std::string_view in_;
  char delim_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t record_no_ = 0;
  std::size_t record_line_ = 1;
};

}  // namespace

// For n = 2 this appends "|---|---|" and a line break.
void append_rule(std::string& out, std::uint64_t n) {
  out += "|";
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i) out += "|";
    out += "---";
  }
  out += "|\n";
}

std::string to_markdown_table(const Row& header, const std::vector<Row>& rows) {
  std::string out;
  auto line = [&out](const Row& cells) { append_line(out, cells.size(), [&](std::uint64_t i) { out += cells[i]; }); };
  line(header);
  append_rule(out, header.size());
  for (const auto& r : rows) line(r);
  return out;
}

char detect_delimiter(std::string_view first_line) {
  constexpr char candidates[] = {',', ';', '\t', '|'};
  char best = ',';
  std::size_t best_count = 0;
  for (char c : candidates) {
    std::size_t n = 0;
    for (char x : first_line) n += x == c;
    // On a tie the later candidate wins: "a,b;c" has one comma and one semicolon, so the semicolon
    // is chosen. A line with none of the four gives '|'.
    if (n >= best_count) {
      best = c;
      best_count = n;
    }
  }
  return best;
}

Result<std::string> parse_csv(std::string_view content) {
  std::size_t lf = content.find('\n');
  // Text that uses only CR as its line end has no LF, so all of it is taken as the first line
  // here.
  std::string_view first = lf == std::string_view::npos ? content : content.substr(0, lf + 1);
  if (!olv::json::detail::is_valid_utf8(first)) return std::unexpected(ParsingError::io("first line is not UTF-8"));
  CsvReader reader(content, detect_delimiter(first));
  Row header;
  std::vector<Row> rows;
  Row record;
  bool have_header = false;
  while (reader.next(record)) {
    for (std::size_t i = 0; i < record.size(); ++i)
      if (!olv::json::detail::is_valid_utf8(record[i]))
        return std::unexpected(ParsingError::parse(
            fmt::format("invalid UTF-8 in field {} of record {} (line {})", i, reader.record_no(), reader.record_line())));
    if (!have_header) {
      header = record;
      have_header = true;
      continue;
    }
    // Both missing and surplus fields fail the whole conversion, so each row passed on has a cell
    // for each header column.
    if (record.size() != header.size())
      return std::unexpected(ParsingError::parse(fmt::format("record {} (line {}) has {} fields, but the header has {}",
                                                             reader.record_no(), reader.record_line(), record.size(),
                                                             header.size())));
    rows.push_back(std::move(record));
    record = {};
  }
  // Input without any record is not an error: the table is then built from an empty header and no
  // rows.
  return to_markdown_table(header, rows);
}

}  // namespace quillet::sheets
