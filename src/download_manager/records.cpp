/*
 * Turns download records into JSON and log text: the macro lines stand in for hand-written JSON
 * readers and writers, and the list form of debug_string builds on the single-request form.
 */
#include "src/download_manager/records.h"

#include "platform/json/format.h"

namespace olv::download_manager {
bool is_active(DownloadStatus status) {
  return status == DownloadStatus::queued || status == DownloadStatus::running || status == DownloadStatus::paused;
}

OLV_JSON_FIELDS_IO(DownloadKind)
OLV_JSON_FIELDS_IO(DownloadSource)
OLV_JSON_FIELDS_IO(DownloadStatus)
OLV_JSON_FIELDS_IO(DownloadDescriptor)
OLV_JSON_FIELDS_IO(DownloadStateEvent)

std::string debug_string(const HttpDownloadRequest& r) {
  return "HttpDownloadRequest { url: " + json::debug_quoted(r.url.href()) +
         ", output_path: " + json::debug_quoted(r.output_path.string()) + " }";
}

std::string debug_string(const std::vector<HttpDownloadRequest>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The separator goes before each element but the first, so an empty list gives "[]".
    if (i) out += ", ";
    out += debug_string(list[i]);
  }
  return out + "]";
}

}  // namespace olv::download_manager
