/*
 * Builds a ParsingError's display text: a phrase for its kind, then the payload except for Io.
 */
#include "document-page-renderer/quillet/error.h"

namespace quillet::error {

std::string ParsingError::text() const {
  switch (kind) {
    case Kind::FileUnavailable: return "Either the file is unreadable or it doesn't exist: " + payload;
    case Kind::Io: return "Failed to read file";
    case Kind::Archive: return "Failed to parse archive: " + payload;
    case Kind::UnsupportedFormat: return "Unsupported format: " + payload;
    case Kind::Parse: return "Failed to parse document: " + payload;
  }
  // Reached only by a value outside the enumerators, so every path returns a string.
  return "Failed to read file";
}

}  // namespace quillet::error
