// The URL parsing state machine. It walks UTF-8 bytes rather than code
// points: every decision depends on ASCII characters only, and every
// percent-encode set covers all non-ASCII bytes, so the results are the same.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/url/host.h"
#include "platform/url/percent_encode.h"
#include "platform/url/url.h"
#include "platform/url/utf8.h"

namespace olv::url {
namespace detail {
namespace {

// The end of the input is handed to the states as one more character. at() returns bytes as 0 to
// 255, so -1 cannot clash with any of them.
constexpr int kEof = -1;

// What the parser expects next. A state consumes the current character unless it steps pointer_
// back, in which case the next state sees the same character again.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Only text is folded, so the second argument must already be lower case.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

// An escaped dot counts as a dot, so "%2E" cannot be used to keep a dot segment in the path.
bool is_single_dot(std::string_view segment) {
  return segment == "." || equals_lower(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_lower(segment, ".%2e") || equals_lower(segment, "%2e.") ||
         equals_lower(segment, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(static_cast<unsigned char>(text[0])) &&
         (text[1] == ':' || text[1] == '|');
}

// The form with a colon is what the path state stores. "C|" is accepted on input but does not
// count here.
bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// The letter has to be a whole segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string preprocess(std::string_view raw) {
  const std::string text = sanitize_utf8(raw);
  // The bounds compare bytes as unsigned. Where char is signed, bytes of non-ASCII characters
  // would be negative and get trimmed as if they were controls.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  // Spaces inside the text stay, while "ht\ntp:" becomes "http:".
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out.push_back(text[i]);
  }
  return out;
}

}  // namespace

// Parses one input once: run() moves the result out and does not reset the flags. All positions
// refer to the preprocessed copy in input_. The base is only pointed to, so it has to outlive the
// call to run().
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(preprocess(input)), base_(base) {}

  std::expected<Url, Error> run();

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  std::string_view from(std::ptrdiff_t i) const {
    // The clamp makes a position past the end give an empty view; substr would throw there.
    return std::string_view(input_).substr(std::min(static_cast<std::size_t>(i), input_.size()));
  }
  bool remaining_starts_with(std::string_view prefix) const {
    // Looks beyond the current character, which is not part of the comparison.
    return from(pointer_ + 1).starts_with(prefix);
  }
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    // special_ has to follow the scheme, because slash handling, host parsing and query encoding
    // all depend on it.
    special_ = url_.is_special();
  }
  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  State start_query() {
    // An empty query differs from an absent one: "a?" has a query, "a" has none. The query state
    // also writes through the optional, so it must hold a string by then.
    url_.query_ = std::string();
    return State::query;
  }
  State start_fragment() {
    url_.fragment_ = std::string();
    return State::fragment;
  }
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 &&
        is_normalized_windows_drive_letter(path.front())) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }
  std::optional<Error> parse_port();
  std::optional<Error> parse_host_buffer();

  std::string input_;
  const Url* base_;
  Url url_;
  bool special_ = false;
  // Signed, because stepping back from the first character gives -1 until the loop increments it.
  std::ptrdiff_t pointer_ = 0;
  // Text of the component being read. States leave it empty for the next one, except that
  // file_host hands a drive letter on to the path state.
  std::string buffer_;
  bool at_sign_seen_ = false;
  // Colons between brackets belong to an IPv6 address and do not start a port.
  bool inside_brackets_ = false;
  // Stays set across several '@' signs, so only the first colon separates user name and password.
  bool password_token_seen_ = false;
};

std::optional<Error> Parser::parse_port() {
  if (buffer_.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (const char digit : buffer_) {
    port = port * 10 + static_cast<std::uint32_t>(digit - '0');
    // Checking after every digit keeps the sum at 655359 or less, so long input cannot overflow.
    if (port > 65535) return Error{ErrorCode::invalid_port};
  }
  const auto fallback = default_port(url_.scheme_);
  // A port equal to the scheme's default is dropped, so URLs with and without it come out the
  // same. Leading zeros do not matter, as the numbers are compared.
  if (fallback && *fallback == port) {
    url_.port_.reset();
  } else {
    url_.port_ = static_cast<std::uint16_t>(port);
  }
  buffer_.clear();
  return std::nullopt;
}

std::optional<Error> Parser::parse_host_buffer() {
  auto host = parse_host(buffer_, !special_);
  if (!host) return Error{host.error()};
  url_.host_ = std::move(*host);
  buffer_.clear();
  return std::nullopt;
}

// Feeds one character per pass to the current state and builds url_ as it goes. Any error ends the
// parse at once, so a partly filled URL is never returned.
std::expected<Url, Error> Parser::run() {
  State state = State::scheme_start;
  const auto fail = [](ErrorCode code) { return std::unexpected(Error{code}); };

  for (;; ++pointer_) {
    const int c = at(pointer_);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer_.push_back(to_lower(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          // Cancels the loop's increment so that the next state gets this same character. The
          // other single steps back work the same way.
          --pointer_;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(to_lower(c));
        } else if (c == ':') {
          set_scheme(std::move(buffer_));
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state = State::file;
          } else if (special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::special_relative_or_authority;
          } else if (special_) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with("/")) {
            state = State::path_or_authority;
            // Skips the slash just seen, so the next state decides on the character after it: a
            // second slash starts an authority, anything else is path.
            ++pointer_;
          } else {
            url_.opaque_path_ = true;
            // An opaque path is a single string kept as the only segment; the opaque_path state
            // appends to it through front().
            url_.path_.assign(1, std::string());
            state = State::opaque_path;
          }
        } else {
          // Not a scheme after all: start over as a relative reference.
          buffer_.clear();
          state = State::no_scheme;
          // The increment turns this into 0. "foo/bar" collects "foo" as a scheme, fails at the
          // slash and is read again from the start.
          pointer_ = -1;
        }
        break;

      case State::no_scheme:
        if (base_ == nullptr) return fail(ErrorCode::relative_url_without_base);
        // An opaque base has no segments to resolve against, so only a fragment may be given;
        // everything else is copied from the base.
        if (base_->opaque_path_ && c != '#') return fail(ErrorCode::relative_url_with_opaque_base);
        if (base_->opaque_path_) {
          set_scheme(base_->scheme_);
          url_.opaque_path_ = true;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          state = start_fragment();
        } else if (base_->scheme_ != "file") {
          state = State::relative;
          --pointer_;
        } else {
          state = State::file;
          --pointer_;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts_with("/")) {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state = State::relative;
          --pointer_;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::relative:
        set_scheme(base_->scheme_);
        if (is_slash(c)) {
          state = State::relative_slash;
        } else {
          // Copied before looking further, so an empty reference ends here with the base's path
          // and query but not its fragment.
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            state = start_query();
          } else if (c == '#') {
            state = start_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            // The base's last segment gives way to the reference: "c" against "/a/b" leaves "a"
            // and ends as "/a/c".
            shorten_path();
            state = State::path;
            --pointer_;
          }
        }
        break;

      case State::relative_slash:
        if (special_ && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // A single leading slash keeps the base's authority but not its path, which stays empty
          // for the path state to fill.
          copy_authority_from_base();
          state = State::path;
          --pointer_;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining_starts_with("/")) {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state = State::special_authority_ignore_slashes;
          --pointer_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer_;
        }
        break;

      case State::authority:
        if (c == '@') {
          // Another '@' shows that the previous one belonged to the credentials. "a@b@c" ends with
          // user name "a%40b" and host "c".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (const char ch : buffer_) {
            if (ch == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            auto& target = password_token_seen_ ? url_.password_ : url_.username_;
            append_percent_encoded(target, static_cast<unsigned char>(ch), EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          if (at_sign_seen_ && buffer_.empty()) return fail(ErrorCode::empty_host);
          // Go back to the start of the host and parse it in the host state.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::host;
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return fail(ErrorCode::empty_host);
          if (auto error = parse_host_buffer()) return std::unexpected(*error);
          state = State::port;
        } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          --pointer_;
          if (special_ && buffer_.empty()) return fail(ErrorCode::empty_host);
          if (auto error = parse_host_buffer()) return std::unexpected(*error);
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer_.push_back(static_cast<char>(c));
        } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          if (auto error = parse_port()) return std::unexpected(*error);
          state = State::path_start;
          --pointer_;
        } else {
          return fail(ErrorCode::invalid_port);
        }
        break;

      case State::file:
        set_scheme("file");
        // A file URL has an empty host, not an absent one, until something below replaces it.
        url_.host_ = std::string();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            state = start_query();
          } else if (c == '#') {
            state = start_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from(pointer_))) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::path;
            --pointer_;
          }
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from(pointer_)) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_.front())) {
              url_.path_.push_back(base_->path_.front());
            }
          }
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/" names a drive, not a host; the path state keeps the buffer.
            state = State::path;
          } else if (buffer_.empty()) {
            url_.host_ = std::string();
            state = State::path_start;
          } else {
            if (auto error = parse_host_buffer()) return std::unexpected(*error);
            // The local machine has one spelling, the empty host.
            if (url_.host_ == "localhost") url_.host_ = std::string();
            state = State::path_start;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special_) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          state = start_query();
        } else if (c == '#') {
          state = start_fragment();
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --pointer_;
        }
        break;

      case State::path:
        if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          const bool slash = is_slash(c);
          // Dot segments are resolved as they are read. When one ends the path, an empty segment
          // keeps the trailing slash: "/a/b/.." becomes "/a/". Before a slash none is added, as
          // the next segment follows.
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(buffer_)) {
            if (!slash) url_.path_.emplace_back();
          } else {
            // Only the first segment can be a drive letter; "C|" is stored as "C:", the form
            // shorten_path() protects.
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            url_.path_.push_back(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            state = start_query();
          } else if (c == '#') {
            state = start_fragment();
          }
        } else {
          // Encoding happens on the way into the buffer, so the segments stored above need no
          // further work.
          append_percent_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          state = start_query();
        } else if (c == '#') {
          state = start_fragment();
        } else if (c != kEof) {
          append_percent_encoded(url_.path_.front(), static_cast<unsigned char>(c),
                                 EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#') {
          state = start_fragment();
        } else if (c != kEof) {
          append_percent_encoded(*url_.query_, static_cast<unsigned char>(c),
                                 special_ ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case State::fragment:
        if (c != kEof) {
          append_percent_encoded(*url_.fragment_, static_cast<unsigned char>(c),
                                 EncodeSet::fragment);
        }
        break;
    }
    // Tested after the state has run, so the end of input is handled too. A state that steps back
    // at the end keeps the loop going, and its successor also gets kEof.
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  return std::move(url_);
}

}  // namespace detail

std::expected<Url, Error> parse(std::string_view input) {
  // Without a base, input that has no scheme fails with relative_url_without_base.
  return detail::Parser(input, nullptr).run();
}

std::expected<Url, Error> parse(std::string_view input, const Url& base) {
  // The parser lives only for this call, so the pointer to the caller's base is not kept.
  return detail::Parser(input, &base).run();
}

}  // namespace olv::url
