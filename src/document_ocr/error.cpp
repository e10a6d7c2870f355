/*
 * Gives each OCR failure kind its text, with the path added for a missing file.
 */
#include "src/document_ocr/error.h"

namespace olv::document_ocr {

std::string OcrError::message() const {
  switch (kind) {
    case download_cancelled:
      return "OCR asset download cancelled";
    case download_paused:
      return "OCR asset download paused";
    case model_not_found:
      return "Dedicated OCR model not found: " + path.string();
    case mmproj_not_found:
      return "Dedicated OCR mmproj not found: " + path.string();
  }
  // Reached only by a kind outside the enumerators, whose message is then empty.
  return {};
}

}  // namespace olv::document_ocr
