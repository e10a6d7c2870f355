#pragma once

// PDF access through poppler's own document, rasteriser and text device (the
// classes its command-line tools are built on): loading with the reader's own
// description of a failure, pages drawn straight into an RGB bitmap.

#include <cstdint>
#include <filesystem>
#include <memory>

#include <PDFDoc.h>
#include <splash/SplashBitmap.h>

#include "document-page-renderer/error.h"

namespace olv::page_renderer {

// Fails with "failed to load PDF {path}: {poppler's messages for this load}".
// A document serves one thread at a time. `rebuilt`, when given, tells
// whether the reader had to rebuild the file's cross-reference table to
// open it (a slow load, which copies would repeat).
doc::Result<std::unique_ptr<PDFDoc>> load_pdf(const std::filesystem::path& path, bool* rebuilt = nullptr);

// Starts loading the system font set-up (fontconfig's configuration and
// caches, about 15 ms) on another thread, once per process, so that it
// overlaps opening the document; drawing a page waits for it.
void prepare_fonts();

// Page `index` (from 0) at `dpi`, anti-aliased as pdftoppm draws it: 8-bit
// RGB rows of `getRowSize()` bytes with their coverage beside them, the white
// paper not yet laid under (paper_row does that, row by row, as the rows are
// read).
doc::Result<std::unique_ptr<SplashBitmap>> rasterize_pdf_page(PDFDoc& document, int index, double dpi);

// Row `y` of a page from rasterize_pdf_page on its white paper, as poppler
// lays it under when it keeps no coverage: the bitmap's own row where every
// pixel is opaque, a shared white row where none is drawn, else the row
// written to `scratch` (3 × width bytes). Rows may be read from several
// threads at once.
const std::uint8_t* paper_row(const SplashBitmap& bitmap, int y, std::uint8_t* scratch);

}  // namespace olv::page_renderer
