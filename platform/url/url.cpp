/*
 * Holds the error texts, the scheme rules and the accessors that rebuild text from a parsed URL's
 * stored parts. Nothing is cached: each call assembles its string from the scheme, host, port,
 * path, query and fragment fields. The full serialisation and the origin reuse the smaller
 * accessors, so a change to how the path or host is written shows up in them too.
 */
#include "platform/url/url.h"

namespace olv::url {

std::string_view Error::message() const {
  switch (code) {
    case ErrorCode::relative_url_without_base:
      return "relative URL without a base";
    case ErrorCode::relative_url_with_opaque_base:
      return "relative URL with a base that has an opaque path";
    case ErrorCode::empty_host:
      return "empty host";
    case ErrorCode::invalid_port:
      return "invalid port number";
    case ErrorCode::invalid_ipv4_address:
      return "invalid IPv4 address";
    case ErrorCode::invalid_ipv6_address:
      return "invalid IPv6 address";
    case ErrorCode::invalid_domain_character:
      return "invalid domain character";
    case ErrorCode::invalid_international_domain_name:
      return "invalid international domain name";
  }
  return "invalid URL";
}

// The comparison is exact, so callers must pass the scheme already lower-cased.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // A password without a username still needs the separator, giving ":pw@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_.front().empty()) {
    // Without this, a path starting with an empty segment would read back as a host.
    out += "/.";
  }
  out += pathname();
  // An empty but present query keeps its "?" here, while search() returns "" for it; fragments and
  // hash() behave the same way.
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    const auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // "file" counts as special, so it has to be excluded by name.
  if (scheme_ == "file" || !is_special()) return "null";
  return scheme_ + "://" + host();
}

std::string Url::host() const {
  if (!host_) return "";
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const {
  // An opaque path is one unsplit string and gets no leading slash. Otherwise an empty list gives
  // "" and a single empty segment gives "/".
  if (opaque_path_) return path_.empty() ? std::string() : path_.front();
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  if (!query_ || query_->empty()) return "";
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return "";
  return "#" + *fragment_;
}

}  // namespace olv::url
