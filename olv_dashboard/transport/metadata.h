// gRPC metadata: the header fields of a call, in the order they arrived.
// Names are lower case, as HTTP/2 carries them; a name may repeat.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olv_dashboard::transport {

using HeaderField = std::pair<std::string, std::string>;
using HeaderList = std::vector<HeaderField>;

class Metadata {
 public:
  Metadata() = default;
  explicit Metadata(HeaderList entries) : entries_(std::move(entries)) {}

  // The first value under `name`.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  void append(std::string name, std::string value) {
    entries_.emplace_back(std::move(name), std::move(value));
  }
  // Removes every value under `name`; returns how many were removed.
  std::size_t remove(std::string_view name);

  // For each name in `trailers`, its values replace all values of that name
  // here; other names keep theirs.
  void merge(const HeaderList& trailers);

  const HeaderList& entries() const { return entries_; }
  HeaderList& entries() { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  friend bool operator==(const Metadata&, const Metadata&) = default;

 private:
  HeaderList entries_;
};

// Names that gRPC itself writes on a response; a reply's or a status's own
// metadata never carries them onto the wire.
bool is_reserved_response_header(std::string_view name);

}  // namespace olv_dashboard::transport
