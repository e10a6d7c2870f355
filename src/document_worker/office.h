#pragma once

// The office formats (DOCX, slides, sheets, OpenDocument, archives and HTML)
// are read by a module of this program's own, kOfficeModule beside its file,
// which a worker loads with its first such request: a worker that reads only
// PDFs never maps the libraries of the office formats, and starts as fast as
// a PDF reader does.

#include <string_view>

#include "src/document_worker/worker.h"

namespace olv::document_worker {

inline constexpr std::string_view kOfficeModule = "olv-office-formats.so";
// The module's one entry: answers a request of an office format and returns
// kOfficeAnswered, or kOfficeOutOfMemory with no answer.
inline constexpr const char* kOfficeEntry = "olv_office_formats_handle";
inline constexpr int kOfficeAnswered = 0;
inline constexpr int kOfficeOutOfMemory = 1;
using OfficeEntry = int (*)(const Message& request, Answer& answer);

// Loads the module on first use; a worker that cannot load it ends with
// kNoOfficeModuleStatus (worker.h). Throws std::bad_alloc when the module ran
// out of memory, as the worker's own operations do.
Answer handle_office_request(const Message& request);

}  // namespace olv::document_worker
