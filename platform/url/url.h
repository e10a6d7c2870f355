#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olv::url {

// Why a text is not a URL. Callers that surface the reason use message().
enum class ErrorCode {
  relative_url_without_base,
  relative_url_with_opaque_base,
  empty_host,
  invalid_port,
  invalid_ipv4_address,
  invalid_ipv6_address,
  invalid_domain_character,
  invalid_international_domain_name,
};

struct Error {
  ErrorCode code;

  // A short lower-case description, e.g. "empty host" or "relative URL without a base".
  std::string_view message() const;

  friend bool operator==(const Error&, const Error&) = default;
};

namespace detail {
class Parser;
}

// A parsed URL record. The accessors give the components in the forms the
// browser URL interface uses (protocol ends in ":", search starts with "?" ...).
class Url {
 public:
  // The whole serialisation.
  std::string href() const;
  // "scheme://host[:port]" for http(s), ws(s) and ftp, and for a blob: URL
  // whose path is an http(s) URL; "null" for every other URL.
  std::string origin() const;
  std::string protocol() const { return scheme_ + ":"; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;
  std::string hostname() const { return host_.value_or(std::string()); }
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;

  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_; }
  // The explicit port; absent when none was given or it was the scheme's default.
  std::optional<std::uint16_t> port_number() const { return port_; }

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class detail::Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised host; IPv6 keeps its brackets
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // with an opaque path: exactly one element
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses an absolute URL; relative input fails with relative_url_without_base.
std::expected<Url, Error> parse(std::string_view input);
// Parses input, resolving a relative reference against base.
std::expected<Url, Error> parse(std::string_view input, const Url& base);

// 80 for http and ws, 443 for https and wss, 21 for ftp; absent otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace olv::url
