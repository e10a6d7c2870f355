#pragma once

// Finds tool calls that a model writes into its answer text between
// "<|begin_of_box|>" and "<|end_of_box|>" and passes all other text through.
// A box that does not read as a tool call comes back as text, markers
// included, so no output is lost. Chunks may be cut anywhere.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/node.h"
#include "src/db/chat/content.h"

namespace olv::model_engine {

// A tool call found in a box, or text to show.
using BoxSegment = std::variant<db::chat::ToolCallInfo, std::string>;

class BoxTokenParser {
 public:
  // Appends what this chunk completes to `out`, in stream order: text outside
  // boxes at once (less a held-back marker beginning of at most 15 bytes),
  // each box when it closes. Adjacent text of one call comes as one piece.
  void process_chunk(std::string chunk, std::vector<BoxSegment>& out);
  // Once, after the last chunk: held-back text, and an unclosed box as text
  // with its opening marker.
  void flush(std::vector<BoxSegment>& out);

 private:
  std::string box_;
  std::string pending_;
  bool inside_ = false;
};

// The content between the markers as a tool call: "name<tool_call><arg_key>k
// </arg_key><arg_value>v</arg_value>..." or, without "<tool_call>", lines of
// name, key, value, key, value... Fails (none) on an empty name.
std::optional<db::chat::ToolCallInfo> parse_box_content(std::string_view content);

// Lines after the first, in key/value pairs; none when no line has text.
std::optional<db::chat::ToolCallInfo> parse_simple_format(std::string_view content);

// An argument value: a 64-bit integer, else a finite float (other floats
// give null), else true/false/null in any letter case, else the text itself.
json::Value parse_json_value(std::string_view text);

}  // namespace olv::model_engine
