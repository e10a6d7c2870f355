#pragma once

// The failure value of page OCR: a chain of messages and, for the pipeline's
// own failures, which one it is, so that a caller can branch on the kind
// while showing the outermost message.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document-page-renderer/error.h"

namespace olv::document_ocr {

// The pipeline's own failures, in this order.
struct OcrError {
  enum Kind { download_cancelled, download_paused, model_not_found, mmproj_not_found };
  Kind kind = download_cancelled;
  std::filesystem::path path;  // the missing file, for the two not-found kinds

  static OcrError model_not_found_at(std::filesystem::path p) { return {model_not_found, std::move(p)}; }
  static OcrError mmproj_not_found_at(std::filesystem::path p) { return {mmproj_not_found, std::move(p)}; }

  // "OCR asset download cancelled", "OCR asset download paused",
  // "Dedicated OCR model not found: {path}", "Dedicated OCR mmproj not found: {path}".
  std::string message() const;
  bool operator==(const OcrError&) const = default;
};

// A failure of the pipeline: its chain of messages, and which of the
// pipeline's own failures it is, when it is one.
class Error {
 public:
  explicit Error(std::string message) : chain_(std::move(message)) {}
  explicit Error(OcrError ocr) : chain_(ocr.message()), ocr_(std::move(ocr)) {}
  // The document code's error with its whole chain.
  static Error from(const doc::Error& error) { return Error(error); }
  // Outermost first; an empty chain is one empty message.
  static Error from_chain(std::vector<std::string> chain) { return Error(ErrorChain::from_chain(std::move(chain))); }

  // This error under an outer message; an OCR failure stays recognisable.
  Error context(std::string outer) && {
    chain_ = std::move(chain_).context(std::move(outer));
    return std::move(*this);
  }

  const std::string& message() const { return chain_.message(); }
  const std::vector<std::string>& chain() const { return chain_.chain(); }
  // "outer: inner: innermost".
  std::string full() const { return chain_.full(); }
  const std::optional<OcrError>& ocr_error() const { return ocr_; }

 private:
  explicit Error(ErrorChain chain) : chain_(std::move(chain)) {}
  ErrorChain chain_;
  std::optional<OcrError> ocr_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(OcrError ocr) { return std::unexpected(Error(std::move(ocr))); }

}  // namespace olv::document_ocr
