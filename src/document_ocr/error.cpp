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
  return {};
}

Error Error::from(const doc::Error& error) {
  Error out;
  out.chain_ = error.chain();
  return out;
}

Error Error::from_chain(std::vector<std::string> chain) {
  Error out;
  out.chain_ = std::move(chain);
  if (out.chain_.empty()) out.chain_.emplace_back();
  return out;
}

std::string Error::full() const {
  std::string out;
  for (const auto& m : chain_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

}  // namespace olv::document_ocr
