/*
 * Splits a streamed answer into plain text and tool calls. process_chunk puts the held-back tail
 * in front of the new chunk, then switches between looking for the opening marker and for the
 * closing one; inside_ tells which, and box_ gathers the content across chunks. A closed box goes
 * to parse_box_content, which picks the tagged or the line format, and both formats turn argument
 * text into JSON through parse_json_value. flush has to follow the last chunk, or the held-back
 * tail never reaches the caller.
 */
#include "src/model_engine/models/rig/box_token_parser.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/log/log.h"
#include "src/model_engine/models/rig/marker_scan.h"
#include "src/model_engine/text.h"

namespace olv::model_engine {

namespace {

constexpr std::string_view kLog = "model_engine::rig::box_token_parser";
constexpr std::string_view kBegin = "<|begin_of_box|>";
constexpr std::string_view kEnd = "<|end_of_box|>";
constexpr std::string_view kToolCall = "<tool_call>";
constexpr std::string_view kToolCallEnd = "</tool_call>";
constexpr std::string_view kKey = "<arg_key>";
constexpr std::string_view kKeyEnd = "</arg_key>";
constexpr std::string_view kValue = "<arg_value>";
constexpr std::string_view kValueEnd = "</arg_value>";

// first_of_call is the size of out when the parser's public method was entered. Text is joined
// only to a segment added since then, so segments the caller already had stay as they were, even
// when the last of them is text.
void emit_text(std::vector<BoxSegment>& out, std::size_t first_of_call, std::string text) {
  if (text.empty()) return;
  if (out.size() > first_of_call) {
    if (auto* last = std::get_if<std::string>(&out.back())) {
      last->append(text);
      return;
    }
  }
  out.emplace_back(std::move(text));
}

// The parser reports calls and runs none, so each one starts with status calling and an empty
// third member.
db::chat::ToolCallInfo calling(std::string name, json::Value arguments) {
  return {std::move(name), std::move(arguments), std::nullopt, db::chat::ToolCallStatus::calling};
}

// The name is whatever stands before the opening tag. A blank name fails the whole call, while a
// broken argument costs only that argument.
std::optional<db::chat::ToolCallInfo> parse_tagged(std::string_view content, std::size_t tool_call_at) {
  std::string_view name = trim_unicode(content.substr(0, tool_call_at));
  if (name.empty()) {
    log::debug(kLog, "Empty tool name in box content (XML format)");
    return std::nullopt;
  }
  std::string_view region = content.substr(tool_call_at + kToolCall.size());
  // The closing tag is optional: without it the arguments run to the end of the box.
  if (auto end = region.find(kToolCallEnd); end != std::string_view::npos) region = region.substr(0, end);

  json::Value arguments = json::Value::object();
  std::size_t pos = 0;
  while (true) {
    auto key_at = region.find(kKey, pos);
    if (key_at == std::string_view::npos) break;
    auto key_end = region.find(kKeyEnd, key_at + kKey.size());
    if (key_end == std::string_view::npos) break;
    std::string_view key = trim_unicode(region.substr(key_at + kKey.size(), key_end - key_at - kKey.size()));
    pos = key_end + kKeyEnd.size();
    auto value_at = region.find(kValue, pos);
    // pos already stands behind this key, so the scan moves on without storing it and cannot loop
    // forever.
    if (value_at == std::string_view::npos) continue;
    auto value_end = region.find(kValueEnd, value_at + kValue.size());
    if (value_end == std::string_view::npos) continue;
    std::string_view value =
        trim_unicode(region.substr(value_at + kValue.size(), value_end - value_at - kValue.size()));
    arguments[std::string(key)] = parse_json_value(value);
    pos = value_end + kValueEnd.size();
  }
  return calling(std::string(name), std::move(arguments));
}

// A decimal float: sign, then inf/infinity/nan or digits with an optional
// point and exponent (no hex forms, no blanks).
bool is_float_text(std::string_view t) {
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  std::string word = lower(t);
  if (word == "inf" || word == "infinity" || word == "nan") return true;
  std::size_t i = 0, digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." does not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // The whole text has to match, because strtod would stop quietly at the first byte it cannot
  // use: "12px" ends here with i at 2 of 4 and so stays text.
  return i == t.size();
}

// None for an empty text, a lone sign, any byte that is not a digit, or a value outside 64 bits.
std::optional<std::int64_t> parse_i64(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  // Accumulated negatively so that the minimum fits.
  std::int64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tests value * 10 - d against the minimum without computing it, since signed overflow is
    // undefined. Division rounds toward zero, which is the exact limit here: for d = 8 it is
    // -922337203685477580, and that value still passes and gives the minimum itself.
    if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so "9223372036854775808" fails here though the same
    // digits with a minus sign pass.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

json::Value parse_json_value(std::string_view text) {
  // Integers go first because is_float_text accepts bare digits too: "42" stays an integer, "4.0"
  // becomes a float, and digits too large for 64 bits fall through to the float branch.
  if (auto i = parse_i64(text)) return *i;
  if (is_float_text(text)) {
    std::string copy(text);
    double d = std::strtod(copy.c_str(), nullptr);
    // JSON has no infinity or NaN; "1e999" overflows to infinity in strtod and ends up here as
    // well.
    if (!std::isfinite(d)) return nullptr;
    return d;
  }
  if (iequals_ascii(text, "true")) return true;
  if (iequals_ascii(text, "false")) return false;
  if (iequals_ascii(text, "null")) return nullptr;
  return std::string(text);
}

std::optional<db::chat::ToolCallInfo> parse_simple_format(std::string_view content) {
  std::vector<std::string_view> lines;
  std::string_view rest = content;
  while (true) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);
    // Blank lines are dropped before pairing, so spacing between lines does not shift keys against
    // values.
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (lines.empty()) {
    log::debug(kLog, "Empty content in simple format");
    return std::nullopt;
  }
  json::Value arguments = json::Value::object();
  // The lines "calc", "x", "1", "y" give the name calc and x = 1; the last key has no value line
  // and is left out.
  for (std::size_t i = 1; i + 1 < lines.size(); i += 2) arguments[std::string(lines[i])] = parse_json_value(lines[i + 1]);
  return calling(std::string(lines[0]), std::move(arguments));
}

// Once the tag is present there is no fallback to the line format. Without it, any content with
// visible text reads as a call: a box holding just "hello" is a call named hello without
// arguments.
std::optional<db::chat::ToolCallInfo> parse_box_content(std::string_view content) {
  if (auto at = content.find(kToolCall); at != std::string_view::npos) return parse_tagged(content, at);
  return parse_simple_format(content);
}

void BoxTokenParser::process_chunk(std::string chunk, std::vector<BoxSegment>& out) {
  const std::size_t first = out.size();
  std::string s = pending_.empty() ? std::move(chunk) : std::move(pending_) + chunk;
  pending_.clear();
  // Both markers begin with '<', so without one there is nothing to find or hold back and the
  // string moves on without a copy.
  if (!inside_ && s.find('<') == std::string::npos) {
    emit_text(out, first, std::move(s));
    return;
  }
  std::string_view rest = s;
  while (!rest.empty()) {
    if (inside_) {
      if (auto i = rest.find(kEnd); i != std::string_view::npos) {
        box_.append(rest.substr(0, i));
        // A box with no bytes at all yields neither a call nor text.
        if (!box_.empty()) {
          if (auto call = parse_box_content(box_)) {
            out.emplace_back(std::move(*call));
          } else {
            log::debug(kLog, "Failed to parse box content, emitting as text: {}", box_);
            emit_text(out, first, std::string(kBegin) + box_ + std::string(kEnd));
          }
          box_.clear();
        }
        inside_ = false;
        rest.remove_prefix(i + kEnd.size());
        continue;
      }
      // A tail that may begin the closing marker must not enter box_ yet; it is searched again
      // together with the next chunk.
      std::size_t k = marker_prefix_at_end(rest, kEnd);
      box_.append(rest.substr(0, rest.size() - k));
      pending_.assign(rest.substr(rest.size() - k));
      return;
    }
    if (auto i = rest.find(kBegin); i != std::string_view::npos) {
      emit_text(out, first, std::string(rest.substr(0, i)));
      inside_ = true;
      rest.remove_prefix(i + kBegin.size());
      continue;
    }
    std::size_t k = marker_prefix_at_end(rest, kBegin);
    // Saved before s is shortened below, because rest is a view into s. For "ab<|be" k is 4:
    // "<|be" waits and "ab" goes out.
    pending_.assign(rest.substr(rest.size() - k));
    if (rest.size() == s.size()) {
      // No marker in the whole chunk: it goes on as it came, less the tail.
      s.resize(s.size() - k);
      emit_text(out, first, std::move(s));
    } else {
      emit_text(out, first, std::string(rest.substr(0, rest.size() - k)));
    }
    return;
  }
}

void BoxTokenParser::flush(std::vector<BoxSegment>& out) {
  const std::size_t first = out.size();
  std::string text;
  if (!pending_.empty()) {
    if (inside_) {
      // Inside a box the held-back bytes turned out to be content, not a closing marker.
      box_ += pending_;
    } else {
      text = std::move(pending_);
    }
    pending_.clear();
  }
  if (inside_ && !box_.empty()) {
    // An unclosed box is not parsed, even if it would read as a call, since its content may be cut
    // short.
    text = std::string(kBegin) + box_ + text;
    box_.clear();
    inside_ = false;
  }
  emit_text(out, first, std::move(text));
}

}  // namespace olv::model_engine
