/*
 * Cuts the incoming bytes into lines and folds each finished line into the event being built.
 * feed() holds an unfinished line in line_ between calls, and line_done() interprets it once its
 * end arrives.
 */
#include "platform/http/sse.h"

namespace olv::http {

std::vector<SseEvent> SseParser::feed(std::string_view bytes) {
  std::vector<SseEvent> out;
  while (!bytes.empty() && !too_large_) {
    if (skip_lf_) {
      // Without this, the LF of a CRLF would count as a blank line and dispatch the event early,
      // even when the two bytes come in separate chunks.
      skip_lf_ = false;
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        continue;
      }
    }
    const auto end = bytes.find_first_of("\r\n");
    const std::string_view piece = bytes.substr(0, end);
    if (!fits(piece.size())) {
      // Events completed earlier in this call are still returned.
      too_large_ = true;
      break;
    }
    line_.append(piece);
    if (end == std::string_view::npos) break;
    skip_lf_ = bytes[end] == '\r';
    bytes.remove_prefix(end + 1);
    line_done(out);
  }
  return out;
}

void SseParser::line_done(std::vector<SseEvent>& out) {
  std::string_view line = line_;
  if (first_line_) {
    first_line_ = false;
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  }
  if (line.empty()) {
    // An empty "data:" line counts as data, hence the flag. last_id_ is copied because it carries
    // over to later events.
    if (has_data_) out.push_back({std::move(event_), std::move(data_), last_id_});
    data_.clear();
    event_.clear();
    has_data_ = false;
  } else if (line.front() != ':') {
    const auto colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value;
    if (colon != std::string_view::npos) {
      value = line.substr(colon + 1);
      if (value.starts_with(' ')) value.remove_prefix(1);
    }
    if (field == "data") {
      if (has_data_) data_ += '\n';
      data_.append(value);
      has_data_ = true;
    } else if (field == "event") {
      event_.assign(value);
    } else if (field == "id") {
      if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
    }
  }
  line_.clear();
}

}  // namespace olv::http
