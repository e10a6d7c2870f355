#pragma once

#include <cstddef>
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
//
// One event (its lines and data together) is held to `max_event_bytes`: a
// stream that passes it is refused, feed() takes nothing more and
// too_large() tells why, so a peer sending no line end cannot grow memory.
class SseParser {
 public:
  static constexpr std::size_t kDefaultMaxEvent = std::size_t{16} << 20;

  explicit SseParser(std::size_t max_event_bytes = kDefaultMaxEvent) : max_event_(max_event_bytes) {}

  std::vector<SseEvent> feed(std::string_view bytes);
  bool too_large() const { return too_large_; }
  // Part of an event is held: a line without its end, or data lines whose
  // blank line has not come. A stream that ends so was cut in an event.
  bool pending() const { return !line_.empty() || has_data_; }

 private:
  void line_done(std::vector<SseEvent>& out);
  bool fits(std::size_t more) const { return line_.size() + data_.size() + event_.size() + more <= max_event_; }

  std::string line_;
  std::string data_;
  std::string event_;
  std::string last_id_;
  bool has_data_ = false;
  bool skip_lf_ = false;   // the previous chunk ended in CR; a leading LF belongs to it
  bool first_line_ = true;  // a byte-order mark may open the stream
  std::size_t max_event_;
  bool too_large_ = false;
};

}  // namespace olv::http
