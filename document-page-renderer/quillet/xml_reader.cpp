/*
 * Turns XML text into events, handing out one per successful call of Reader::next, which runs step
 * and, at a '<', markup until an item is complete. With a Source the text arrives in blocks: an
 * item cut off at the end of the buffer is reported as incomplete, more() adds input, and the item
 * is scanned again from its start. Start tags pass their namespace declarations to Scope, through
 * which element names are then rewritten, while the stack of open elements checks end tags and
 * decides when bindings end. Attribute values stay raw in the event until get_attr resolves them,
 * which has to happen before the next call of next().
 */
#include "document-page-renderer/quillet/xml_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "document-page-renderer/markdown_converters/dovrex/oxml/entities.h"
#include "platform/json/detail/utf8.h"
#include "platform/url/utf8.h"

namespace quillet::xml {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Applied to the code points of numeric references: "&#9;" passes as a tab, while "&#0;" and
// "&#xD800;" (a surrogate) make unescape fail.
bool valid_char(std::uint32_t cp) {
  if (cp == 0x9 || cp == 0xA || cp == 0xD) return true;
  if (cp < 0x20) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  return cp <= 0x10FFFF;
}

// One row of the table below. A declared URI must equal `uri` exactly; rows may share a `prefix`,
// so both variants of a format give the same event names.
struct Known {
  std::string_view uri;
  std::string_view prefix;
};

// The namespaces the converters read, transitional and strict, by the
// prefix their names carry in events.
constexpr Known kKnown[] = {
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", "w"},
    {"http://schemas.openxmlformats.org/presentationml/2006/main", "p"},
    {"http://purl.oclc.org/ooxml/presentationml/main", "p"},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
    {"http://purl.oclc.org/ooxml/drawingml/main", "a"},
    {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", "x"},
    {"http://purl.oclc.org/ooxml/spreadsheetml/main", "x"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", "r"},
    {"http://schemas.openxmlformats.org/package/2006/relationships", "rel"},
    {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", "office"},
    {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", "text"},
    {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", "table"},
    {"http://www.w3.org/XML/1998/namespace", "xml"},
};

// Splits at the first colon, so "w:val" gives {"w", "val"} and "Id" gives {"", "Id"}. Both halves
// are views into `name`.
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
  std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {{}, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

}  // namespace

std::string Error::text() const { return fmt::format("Error at position {}: {}", position, description); }

const std::string* Scope::canonical(std::string_view prefix) const {
  // back() needs no emptiness check because unwind erases a prefix's list when its last binding
  // goes. The pointer leads into bindings_, so it must not be kept across a bind or unwind.
  if (auto it = by_prefix_.find(prefix); it != by_prefix_.end()) return &bindings_[it->second.back()].canonical;
  // The xml prefix is in force without a declaration; the string is static because a pointer to it
  // is returned.
  static const std::string xml_prefix = "xml";
  if (prefix == "xml") return &xml_prefix;
  return nullptr;
}

// An empty URI leaves `canonical` empty, which records "bound to no namespace" and hides an outer
// binding of the same prefix, unlike a prefix that has no binding at all.
void Scope::bind(std::string_view prefix, std::string_view uri, std::size_t depth) {
  std::string canonical;
  if (!uri.empty()) {
    auto known = std::find_if(std::begin(kKnown), std::end(kKnown), [&](const Known& k) { return k.uri == uri; });
    if (known != std::end(kKnown)) {
      canonical = known->prefix;
    } else {
      // A URI met before keeps its number, and unwind leaves unknown_ alone, so one namespace has
      // the same name throughout the input: the first unknown URI is "ns0", the next "ns1". A file
      // that binds "w" to an unknown URI thus yields "ns0:p", not "w:p".
      auto [it, added] = unknown_.try_emplace(std::string(uri), unknown_.size());
      canonical = fmt::format("ns{}", it->second);
    }
  }
  // The index is taken before the binding is appended, so it is the place the new binding is about
  // to fill; swapping the two lines would make it one too high.
  by_prefix_[std::string(prefix)].push_back(bindings_.size());
  bindings_.push_back({std::string(prefix), std::move(canonical), depth});
  ++generation_;
}

// Depths never decrease along bindings_, so looking at the back is enough. That back binding is
// also the last index in its prefix's list, and popping both brings the outer binding back into
// force. With depth 1, the bindings made at depth 2 or deeper go.
void Scope::unwind(std::size_t depth) {
  while (!bindings_.empty() && bindings_.back().depth > depth) {
    auto it = by_prefix_.find(bindings_.back().prefix);
    it->second.pop_back();
    if (it->second.empty()) by_prefix_.erase(it);
    bindings_.pop_back();
    ++generation_;
  }
}

std::optional<std::string> unescape(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    // Replaced text is not scanned again: "&amp;lt;" becomes "&", then "lt;" is copied as it
    // stands, giving "&lt;" and not "<".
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
      // Reached by "&#x;", where nothing follows the base marker.
      if (digits.empty()) return std::nullopt;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
      // All digits must be used, so "&#12z;" fails, and so does a number too large for 32 bits.
      // "&#x41;" is read in base 16 as 65 and appends "A".
      if (ec != std::errc{} || end != digits.data() + digits.size() || !valid_char(cp)) return std::nullopt;
      olv::json::detail::append_utf8(out, cp);
    } else if (!olv::dovrex::oxml::is_entity_name(ref)) {
      return std::nullopt;
    }
    // Any other entity a document type declares is never expanded: it
    // reads as nothing, and the text around it stays.
    i = semi + 1;
  }
  return out;
}

// The input is viewed, not copied, so it must outlive the reader. input_done_ keeps its default of
// true, so more() never calls the empty source_.
Reader::Reader(std::string_view input, Options options) : options_(options), in_(input) {}

// in_ starts empty with input_done_ false, so the first step reports incomplete and that fetches
// the first blocks.
Reader::Reader(Source source, Options options)
    : options_(options), source_(std::move(source)), input_done_(false) {}

// Skipped markup just goes round the loop again. After an incomplete step the same item is tried
// afresh, which works because step and markup move pos_ only once the item is whole. When no input
// is left, input_done_ is set and the next try ends in an event or an error instead of asking for
// more.
std::expected<Event, Error> Reader::next() {
  // The element just closed, and the bindings of it or of one just reported
  // empty, end here.
  if (closing_) pop();
  if (!scope_.bindings_.empty() && scope_.bindings_.back().depth > open_.size()) scope_.unwind(open_.size());
  for (;;) {
    Event ev;
    auto s = step(ev);
    if (!s) return std::unexpected(s.error());
    if (*s == Step::event) return ev;
    if (*s == Step::incomplete) {
      auto got = more();
      if (!got) return std::unexpected(got.error());
      if (!*got) input_done_ = true;
    }
  }
}

// Drops what was consumed and appends blocks until the unread part has at
// least doubled, so an item spanning many blocks is scanned a bounded number
// of times.
std::expected<bool, Error> Reader::more() {
  if (input_done_) return false;
  // Moves the unread bytes to the front, which invalidates views into the old buffer. base_ grows
  // by the same amount, so error positions still count from the start of the whole input.
  buf_.erase(0, pos_);
  base_ += pos_;
  pos_ = 0;
  // At least 64 KiB is asked for; with 100 KiB unread, at least another 100 KiB, unless the source
  // ends first.
  const std::size_t want = std::max<std::size_t>(std::size_t{64} << 10, buf_.size());
  std::size_t got = 0;
  while (got < want) {
    auto block = source_();
    if (!block) return std::unexpected(fail(buf_.size(), block.error()));
    if (block->empty()) break;
    buf_.append(*block);
    got += block->size();
  }
  in_ = buf_;
  // A last, short read still returns true, so the source may be called again after its empty block
  // and must then report the end once more.
  return got > 0;
}

// Names lie end to end, and each Open holds the offsets where its own begin: after <a><b>,
// open_raw_ is "ab", the offsets are 0 and 1, and the top is "b". Offsets stay good when the
// strings reallocate.
std::string_view Reader::top() const { return std::string_view(open_raw_).substr(open_.back().raw); }

void Reader::pop() {
  open_raw_.resize(open_.back().raw);
  open_canonical_.resize(open_.back().canonical);
  open_.pop_back();
  closing_ = false;
}

std::string_view Reader::canonical_name(std::string_view raw) {
  // The same few names come again and again: they are looked up among those
  // met lately.
  if (rewritten_generation_ != scope_.generation_) {
    // A new or ended binding can give the same raw name another namespace, so nothing remembered
    // may outlive the generation it was made in.
    rewritten_.clear();
    rewritten_generation_ = scope_.generation_;
  }
  for (const Rewritten& r : rewritten_)
    if (r.raw.size() == raw.size() && std::char_traits<char>::compare(r.raw.data(), raw.data(), raw.size()) == 0)
      return r.same ? raw : std::string_view(r.canonical);
  auto [prefix, local] = split_name(raw);
  const std::string* c = scope_.canonical(prefix);
  Rewritten r;
  r.raw.assign(raw);
  r.same = !c || *c == prefix;
  // A prefix bound to no namespace leaves just the local name; otherwise "ns0:p" bound to the
  // WordprocessingML namespace becomes "w:p".
  if (!r.same) r.canonical = c->empty() ? std::string(local) : *c + ":" + std::string(local);
  constexpr std::size_t kRemembered = 16;
  // When full, the newest entry gives way, so the first 15 names stay until the bindings change.
  if (rewritten_.size() == kRemembered) rewritten_.pop_back();
  rewritten_.push_back(std::move(r));
  return rewritten_.back().same ? raw : std::string_view(rewritten_.back().canonical);
}

// Makes "\r\n" and a lone "\r" each one "\n": "a\r\nb\rc" becomes "a\nb\nc".
std::string Reader::character_data(std::string_view raw) const {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      out += raw[i];
      continue;
    }
    out += '\n';
    if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
  }
  return out;
}

std::expected<Reader::Step, Error> Reader::step(Event& ev) {
  if (pos_ >= in_.size()) {
    if (!input_done_) return Step::incomplete;
    // The input may end only with every element closed; otherwise the innermost open one is named
    // in the error.
    if (!open_.empty()) return std::unexpected(fail(pos_, fmt::format("unclosed element <{}>", top())));
    return Step::event;  // Eof
  }
  if (in_[pos_] != '<') {
    std::size_t start = pos_;
    std::size_t lt = in_.find('<', pos_);
    if (lt == std::string_view::npos) {
      // The text may go on in the next block.
      if (!input_done_) return Step::incomplete;
      lt = in_.size();
    }
    pos_ = lt;
    std::string_view raw = in_.substr(start, lt - start);
    ev.kind = EventKind::Text;
    // Text with nothing to resolve goes straight to the event; a '\r' matters only when line ends
    // are to be rewritten.
    const bool plain = raw.find('&') == std::string_view::npos &&
                       (!options_.character_data || raw.find('\r') == std::string_view::npos);
    if (plain) {
      if (olv::json::detail::is_valid_utf8(raw)) ev.text.assign(raw);
      else ev.text = olv::url::sanitize_utf8(raw);
      return Step::event;
    }
    // Line ends are rewritten before references are resolved, so a carriage return written as
    // "&#13;" survives.
    std::optional<std::string> text = unescape(options_.character_data ? character_data(raw) : std::string(raw));
    if (!text) return std::unexpected(fail(start, "invalid character or entity reference in text"));
    ev.text = olv::json::detail::is_valid_utf8(*text) ? std::move(*text) : olv::url::sanitize_utf8(*text);
    return Step::event;
  }
  return markup(ev);
}

std::expected<Reader::Step, Error> Reader::markup(Event& ev) {
  const std::size_t start = pos_;
  std::string_view rest = in_.substr(pos_);
  // Where `terminator` ends after `from`, or npos when the input ends first.
  auto find_end = [&](std::string_view terminator, std::size_t from) {
    std::size_t end = in_.find(terminator, from);
    return end == std::string_view::npos ? end : end + terminator.size();
  };
  auto unterminated = [&](const char* what) -> std::expected<Step, Error> {
    if (!input_done_) return Step::incomplete;
    return std::unexpected(fail(start, fmt::format("unterminated {}", what)));
  };
  // A '<' that is the last byte read gives '\0' here and falls through to the tag branch, which
  // finds no end of the name and reports it as unterminated.
  const char second = rest.size() > 1 ? rest[1] : '\0';
  if (second == '!' && rest.starts_with("<!--")) {
    // The search starts after the opening "<!--", so its dashes cannot serve as part of the
    // terminator.
    std::size_t end = find_end("-->", pos_ + 4);
    if (end == std::string_view::npos) return unterminated("comment");
    pos_ = end;
    return Step::skipped;
  }
  if (second == '!' && rest.starts_with("<![CDATA[")) {
    std::size_t end = find_end("]]>", pos_ + 9);
    if (end == std::string_view::npos) return unterminated("CDATA section");
    pos_ = end;
    if (!options_.character_data) return Step::skipped;
    // Takes what lies between the 9-byte opening and the 3-byte terminator: for "<![CDATA[ab]]>"
    // at 0, end is 14 and the length 14 - 3 - 0 - 9 = 2. References are left as written, since
    // they have no meaning in CDATA.
    std::string text = character_data(in_.substr(start + 9, end - 3 - start - 9));
    ev.kind = EventKind::Text;
    ev.text = olv::json::detail::is_valid_utf8(text) ? std::move(text) : olv::url::sanitize_utf8(text);
    return Step::event;
  }
  if (second == '?') {
    std::size_t end = find_end("?>", pos_ + 2);
    if (end == std::string_view::npos) return unterminated("processing instruction");
    pos_ = end;
    return Step::skipped;
  }
  if (second == '!') {
    // A declaration such as DOCTYPE: passed over, never read.
    auto end = olv::dovrex::oxml::declaration_end(in_, pos_ + 2);
    if (!end) return unterminated("declaration");
    pos_ = *end;
    return Step::skipped;
  }
  if (second == '/') {
    std::size_t gt = in_.find('>', pos_);
    if (gt == std::string_view::npos) return unterminated("end tag");
    std::string_view name = in_.substr(pos_ + 2, gt - pos_ - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (name.empty()) return std::unexpected(fail(start, "end tag without a name"));
    if (open_.empty()) return std::unexpected(fail(start, fmt::format("unexpected end tag </{}>", name)));
    // Compares names as written, so an end tag must repeat the start tag's prefix, even where
    // another prefix is bound to the same namespace.
    if (top() != name) return std::unexpected(fail(start, fmt::format("expected </{}>, found </{}>", top(), name)));
    pos_ = gt + 1;
    ev.kind = EventKind::End;
    ev.name = std::string_view(open_canonical_).substr(open_.back().canonical);
    ev.scope = &scope_;
    // ev.name still points into open_canonical_, so the element is popped at the start of the next
    // call, not here.
    closing_ = true;
    return Step::event;
  }
  // Start or empty-element tag: the name, then attributes whose quoted values may hold '>'.
  std::size_t i = pos_ + 1;
  std::size_t name_start = i;
  while (i < in_.size() && !is_space(in_[i]) && in_[i] != '>' && in_[i] != '/') ++i;
  if (i >= in_.size()) return unterminated(fmt::format("tag <{}", in_.substr(name_start)).c_str());
  std::string_view name = in_.substr(name_start, i - name_start);
  if (name.empty()) return std::unexpected(fail(start, "element without a name"));
  std::size_t attrs_start = i;
  char quote = 0;
  // Finds the '>' that ends the tag, passing over quoted values, so <a b="x>y"> ends at the second
  // '>'. Nothing is bound before that end is found, so a tag retried with more input does not bind
  // its declarations twice.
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
  if (i >= in_.size()) return unterminated(fmt::format("tag <{}", name).c_str());
  // In <a/> the '>' is at 3 and attrs_start is 2, where the '/' stands, so attrs is empty. In <a
  // b="/"> the byte before '>' is a quote, so the element is not empty.
  bool empty = i > attrs_start && in_[i - 1] == '/';
  std::string_view attrs = in_.substr(attrs_start, (empty ? i - 1 : i) - attrs_start);
  // Attributes must be name="value" pairs; namespace declarations bind for
  // this element and what it holds.
  const std::size_t depth = open_.size() + 1;
  attributes_.clear();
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
    std::string_view key = attrs.substr(a, eq - a);
    while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
    std::string_view raw = attrs.substr(q + 1, close - q - 1);
    if (key == "xmlns" || key.starts_with("xmlns:")) {
      auto uri = unescape(raw);
      // "xmlns" binds the default prefix "", and "xmlns:w" binds "w", the part from index 6. A URI
      // that cannot be unescaped binds the prefix to no namespace. Declarations are not listed
      // among the event's attributes.
      scope_.bind(key.size() > 5 ? key.substr(6) : std::string_view(), uri ? *uri : std::string(), depth);
    } else {
      attributes_.push_back({key, raw});
    }
    a = close + 1;
  }
  pos_ = i + 1;
  ev.kind = empty ? EventKind::Empty : EventKind::Start;
  // Must follow the attribute loop: an element's own declarations also apply to its own name, as
  // in <p xmlns="...">.
  ev.name = canonical_name(name);
  ev.attributes = attributes_;
  ev.scope = &scope_;
  if (!empty) {
    // The offsets are the lengths before the names are appended. An empty element is not pushed,
    // so its bindings lie deeper than open_.size() and the next call of next() ends them.
    open_.push_back({open_raw_.size(), open_canonical_.size()});
    open_raw_.append(name);
    open_canonical_.append(ev.name);
    ev.name = std::string_view(open_canonical_).substr(open_.back().canonical);
  }
  return Step::event;
}

std::optional<std::string> get_attr(const Event& element, std::string_view name) {
  auto [want_prefix, want_local] = split_name(name);
  for (const auto& attr : element.attributes) {
    // A cheap first test on the raw name; "interval" also ends with "val", so the local name is
    // compared in full below.
    if (!attr.name.ends_with(want_local)) continue;
    auto [prefix, local] = split_name(attr.name);
    // An attribute without a prefix has no namespace, whatever the default one is, so "id" never
    // matches "r:id".
    if (local != want_local || prefix.empty() != want_prefix.empty()) continue;
    if (!prefix.empty()) {
      const std::string* c = element.scope ? element.scope->canonical(prefix) : nullptr;
      // A prefix the input does not bind is compared as written.
      if ((c ? std::string_view(*c) : prefix) != want_prefix) continue;
    }
    return unescape(attr.raw);
  }
  return std::nullopt;
}

}  // namespace quillet::xml
