#include "document-page-renderer/quillet/xml_reader.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "platform/json/detail/utf8.h"
#include "platform/url/utf8.h"

namespace quillet::xml {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool valid_char(std::uint32_t cp) {
  if (cp == 0x9 || cp == 0xA || cp == 0xD) return true;
  if (cp < 0x20) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  return cp <= 0x10FFFF;
}

}  // namespace

std::string Error::text() const { return fmt::format("Error at position {}: {}", position, description); }

std::optional<std::string> unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    std::size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "amp") out += '&';
    else if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (ref.size() > 1 && ref[0] == '#') {
      std::uint32_t cp = 0;
      std::string_view digits = ref.substr(1);
      int base = 10;
      if (!digits.empty() && digits[0] == 'x') {
        base = 16;
        digits.remove_prefix(1);
      }
      if (digits.empty()) return std::nullopt;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
      if (ec != std::errc{} || end != digits.data() + digits.size() || !valid_char(cp)) return std::nullopt;
      olv::json::detail::append_utf8(out, cp);
    } else {
      return std::nullopt;
    }
    i = semi + 1;
  }
  return out;
}

std::expected<Event, Error> Reader::next() {
  for (;;) {
    auto ev = step();
    if (!ev) return std::unexpected(ev.error());
    if (*ev) return std::move(**ev);
  }
}

std::expected<std::optional<Event>, Error> Reader::step() {
  if (pos_ >= in_.size()) {
    if (!open_.empty()) return std::unexpected(fail(pos_, fmt::format("unclosed element <{}>", open_.back())));
    return Event{};
  }
  if (in_[pos_] != '<') {
    std::size_t start = pos_;
    std::size_t lt = in_.find('<', pos_);
    if (lt == std::string_view::npos) lt = in_.size();
    pos_ = lt;
    auto text = unescape(in_.substr(start, lt - start));
    if (!text) return std::unexpected(fail(start, "invalid character or entity reference in text"));
    Event ev;
    ev.kind = EventKind::Text;
    ev.text = olv::json::detail::is_valid_utf8(*text) ? std::move(*text) : olv::url::sanitize_utf8(*text);
    return ev;
  }
  return markup();
}

std::expected<std::optional<Event>, Error> Reader::markup() {
  const std::size_t start = pos_;
  std::string_view rest = in_.substr(pos_);
  auto skip_to = [&](std::string_view terminator, const char* what) -> std::expected<void, Error> {
    std::size_t end = in_.find(terminator, pos_);
    if (end == std::string_view::npos) return std::unexpected(fail(start, fmt::format("unterminated {}", what)));
    pos_ = end + terminator.size();
    return {};
  };
  if (rest.starts_with("<!--")) {
    pos_ += 4;
    if (auto r = skip_to("-->", "comment"); !r) return std::unexpected(r.error());
    return std::nullopt;
  }
  if (rest.starts_with("<![CDATA[")) {
    pos_ += 9;
    if (auto r = skip_to("]]>", "CDATA section"); !r) return std::unexpected(r.error());
    return std::nullopt;
  }
  if (rest.starts_with("<?")) {
    pos_ += 2;
    if (auto r = skip_to("?>", "processing instruction"); !r) return std::unexpected(r.error());
    return std::nullopt;
  }
  if (rest.starts_with("<!")) {
    // A declaration such as DOCTYPE, whose internal subset may hold '>' inside brackets.
    int depth = 0;
    for (std::size_t i = pos_ + 2; i < in_.size(); ++i) {
      char c = in_[i];
      if (c == '[') ++depth;
      else if (c == ']') --depth;
      else if (c == '>' && depth <= 0) {
        pos_ = i + 1;
        return std::nullopt;
      }
    }
    return std::unexpected(fail(start, "unterminated declaration"));
  }
  if (rest.starts_with("</")) {
    std::size_t gt = in_.find('>', pos_);
    if (gt == std::string_view::npos) return std::unexpected(fail(start, "unterminated end tag"));
    std::string_view name = in_.substr(pos_ + 2, gt - pos_ - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (name.empty()) return std::unexpected(fail(start, "end tag without a name"));
    if (open_.empty()) return std::unexpected(fail(start, fmt::format("unexpected end tag </{}>", name)));
    if (open_.back() != name)
      return std::unexpected(fail(start, fmt::format("expected </{}>, found </{}>", open_.back(), name)));
    open_.pop_back();
    pos_ = gt + 1;
    Event ev;
    ev.kind = EventKind::End;
    ev.name = name;
    return ev;
  }
  // Start or empty-element tag: the name, then attributes whose quoted values may hold '>'.
  std::size_t i = pos_ + 1;
  std::size_t name_start = i;
  while (i < in_.size() && !is_space(in_[i]) && in_[i] != '>' && in_[i] != '/') ++i;
  std::string_view name = in_.substr(name_start, i - name_start);
  if (name.empty()) return std::unexpected(fail(start, "element without a name"));
  std::size_t attrs_start = i;
  char quote = 0;
  for (; i < in_.size(); ++i) {
    char c = in_[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '<') return std::unexpected(fail(i, "'<' inside a tag"));
    else if (c == '>') break;
  }
  if (i >= in_.size()) return std::unexpected(fail(start, fmt::format("unterminated tag <{}", name)));
  bool empty = i > attrs_start && in_[i - 1] == '/';
  std::string_view attrs = in_.substr(attrs_start, (empty ? i - 1 : i) - attrs_start);
  pos_ = i + 1;
  // Attributes must be name="value" pairs.
  std::size_t a = 0;
  while (a < attrs.size()) {
    if (is_space(attrs[a])) {
      ++a;
      continue;
    }
    std::size_t eq = attrs.find('=', a);
    if (eq == std::string_view::npos) return std::unexpected(fail(attrs_start + a, "attribute without a value"));
    std::size_t q = eq + 1;
    while (q < attrs.size() && is_space(attrs[q])) ++q;
    if (q >= attrs.size() || (attrs[q] != '"' && attrs[q] != '\''))
      return std::unexpected(fail(attrs_start + q, "attribute value not in quotes"));
    std::size_t close = attrs.find(attrs[q], q + 1);
    if (close == std::string_view::npos) return std::unexpected(fail(attrs_start + q, "unterminated attribute value"));
    a = close + 1;
  }
  Event ev;
  ev.kind = empty ? EventKind::Empty : EventKind::Start;
  ev.name = name;
  ev.attrs = attrs;
  if (!empty) open_.push_back(name);
  return ev;
}

std::optional<std::string> get_attr(const Event& element, std::string_view name) {
  std::string_view attrs = element.attrs;
  std::size_t a = 0;
  while (a < attrs.size()) {
    if (is_space(attrs[a])) {
      ++a;
      continue;
    }
    std::size_t eq = attrs.find('=', a);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = attrs.substr(a, eq - a);
    while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
    std::size_t q = eq + 1;
    while (q < attrs.size() && is_space(attrs[q])) ++q;
    if (q >= attrs.size()) return std::nullopt;
    std::size_t close = attrs.find(attrs[q], q + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (key == name) return unescape(attrs.substr(q + 1, close - q - 1));
    a = close + 1;
  }
  return std::nullopt;
}

}  // namespace quillet::xml
