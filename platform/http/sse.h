#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace olv::http {

struct SseEvent {
  std::string event;  // the "event:" field, empty for the default type "message"
  std::string data;   // "data:" lines joined with "\n"
  std::string id;     // the last "id:" seen on the stream

  bool operator==(const SseEvent&) const = default;
};

// Incremental server-sent-events reader: feed body chunks as they arrive, cut
// anywhere, and take the events they complete. Lines end in LF, CR or CRLF;
// comments (":") and unknown fields are skipped; an event is dispatched at a
// blank line and only when it carried data.
class SseParser {
 public:
  std::vector<SseEvent> feed(std::string_view bytes);

 private:
  void line_done(std::vector<SseEvent>& out);

  std::string line_;
  std::string data_;
  std::string event_;
  std::string last_id_;
  bool has_data_ = false;
  bool skip_lf_ = false;   // the previous chunk ended in CR; a leading LF belongs to it
  bool first_line_ = true;  // a byte-order mark may open the stream
};

}  // namespace olv::http
