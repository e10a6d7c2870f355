#pragma once

// Page images brought into a bounded form before a vision model reads them.

#include <cstdint>
#include <string>

#include "platform/image/codec.h"
#include "src/model_engine/error.h"
#include "src/model_engine/olv_llm.h"

namespace olv::model_engine {

inline constexpr std::uint32_t kOcrImageBound = 1024;

// An image within 1024x1024 keeps its base64 and media type; a larger one is
// shrunk to fit (aspect kept, triangle filter) and becomes a PNG. Failures:
// "Failed to decode OCR image", "Failed to decode OCR image bytes",
// "Failed to encode resized OCR image", each with the cause under it.
Result<OcrImageInput> normalize_ocr_image(const OcrImageInput& image);

// Separable resampling with the triangle (bilinear) kernel, widened by the
// scale when shrinking; vertical pass first, rounded to the nearest value.
olv::image::Pixels resize_triangle(const olv::image::Pixels& image, std::uint32_t width, std::uint32_t height);

}  // namespace olv::model_engine
