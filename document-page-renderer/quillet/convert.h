#pragma once

// The multi-format converter: one file of many formats to markdown. The
// converter is chosen from the lower-cased extension alone; an outer xz or
// gzip layer is undone first.

#include <string>
#include <string_view>
#include <variant>

#include "document-page-renderer/quillet/context.h"
#include "document-page-renderer/quillet/error.h"

namespace quillet {

struct Converter {
  struct Tar {};
  struct Zip {};
  struct Text {};
  struct Docx {};
  struct OpenDocument {};
  struct Csv {};
  struct Sheets {};
  struct Pptx {};
  struct Image { std::string path; };
  struct Video { std::string path; };
  struct Audio { std::string path; };
  struct Binary { std::string path; std::string extension; };
  struct Other { std::string extension; };

  std::variant<Tar, Zip, Text, Docx, OpenDocument, Csv, Sheets, Pptx, Image, Video, Audio, Binary, Other> kind;

  // `extension` is already lower-cased. Never fails.
  static Converter from_path(std::string path, std::string extension);
};

// Reads the file at `path` and converts it.
Result<std::string> convert(std::string_view path);

// Runs the converter over the whole content.
Result<std::string> convert_from_bytes(std::string_view content, const Converter& converter);
Result<std::string> convert_from_bytes(std::string_view content, const Converter& converter, CallContext& ctx);

// The bytes as text when they are valid UTF-8; else Parse "Invalid UTF-8".
Result<std::string> parse_utf8(std::string_view bytes);
// A fenced code block with the extension as its info string.
std::string file_fallback(std::string_view text, std::string_view extension);
// "[{ext} File]({path})"
std::string binary_fallback(std::string_view path, std::string_view extension);

// The lower-cased extension of a path's final component ("" when none or
// when the name is a dot file), as the converter table compares it.
std::string lowered_extension(std::string_view path);

}  // namespace quillet
