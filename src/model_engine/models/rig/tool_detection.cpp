/*
 * Works out a local model's abilities by fetching its server's chat template and searching it for
 * marker strings. probe_capabilities drives the rest: it queries the server once for each ability,
 * hands the template to the matching search and turns failures into "not supported". Nothing is
 * cached, so every probe asks the server again.
 */
#include "src/model_engine/models/rig/tool_detection.h"

#include <array>
#include <chrono>

#include "platform/http/client.h"
#include "platform/http/status_text.h"
#include "platform/log/log.h"
#include "src/model_engine/text.h"

namespace olv::model_engine {

namespace {

constexpr std::string_view kDetectionLog = "model_engine::rig::tool_detection";

// One hit anywhere in the template is enough, and some entries are bare words such as "tool_calls"
// that match inside longer text too.
constexpr std::array<std::string_view, 16> kToolMarkers = {
    "<tool_call>",   "</tool_call>",    "<|tool|>",       "<|/tool|>",
    "{%- if tools %}", "{% if tools %}", "{%- if tools is defined %}", "{% if tools is defined %}",
    "tool_calls",    "<function",       "<<functions>>",  "<|python_tag|>",
    "<tool>",        "</tool>",         "available_tools", "function_call"};

constexpr std::array<std::string_view, 15> kVisionMarkers = {
    "<image>",        "</image>",        "<|image|>",   "<|vision|>", "{%- if message.images %}",
    "{% if message.images %}", "message.images", "<|image_pad|>", "[IMG]", "<img>",
    "<image_token>",  "<|vision_start|>", "<|vision_end|>", "image_content", "image_url"};

// N is deduced, so lists of different lengths share this search. The order of a list only decides
// which marker is logged, not the result.
template <std::size_t N>
bool find_marker(std::string_view chat_template, const std::array<std::string_view, N>& markers,
                 std::string_view found_text, std::string_view none_text) {
  const std::string lowered = to_lower_unicode(chat_template);
  for (std::string_view marker : markers) {
    // The marker must be lowered like the template: "[IMG]" in capitals could never be found in
    // lowered text.
    if (lowered.find(to_lower_unicode(marker)) != std::string::npos) {
      log::debug(kDetectionLog, "{} detected: found marker '{}'", found_text, marker);
      return true;
    }
  }
  log::debug(kDetectionLog, "{}", none_text);
  return false;
}

}  // namespace

json::Status read_json(json::Node n, ServerProps& out) { return json::read_fields(n, out); }

Result<ServerProps> query_server_props(std::string_view base_url) {
  // The slash is added here, so base_url is expected without one at its end.
  const std::string url = fmt::format("{}/props", base_url);
  log::debug(kDetectionLog, "Querying server props from: {}", url);
  auto response = http::Client().send(http::Request::get(url).with_timeout(std::chrono::seconds(10)));
  if (!response) return std::unexpected(Error("Failed to query /props endpoint", {response.error().message}));
  // The status is checked before the body is parsed, so an error page is reported by its status
  // and not as broken JSON.
  if (!response->ok()) {
    return std::unexpected(
        Error(fmt::format("Server /props endpoint returned error status: {}", http::status_text(response->status))));
  }
  // A reply without a chat_template still succeeds with an empty one, in which no marker is found.
  auto props = json::read_text<ServerProps>(response->body);
  if (!props) return std::unexpected(Error("Failed to parse /props response as JSON", {props.error().message()}));
  log::debug(kDetectionLog, "Retrieved chat_template (length: {} chars)", char_count(props->chat_template));
  return std::move(*props);
}

bool supports_tool_calling(std::string_view chat_template) {
  return find_marker(chat_template, kToolMarkers, "Tool calling support", "No tool calling markers found in chat template");
}

bool supports_vision(std::string_view chat_template) {
  return find_marker(chat_template, kVisionMarkers, "Vision support", "No vision markers found in chat template");
}

ProbedCapabilities probe_capabilities(std::string_view base_url, bool has_mmproj) {
  ProbedCapabilities found;
  // A failure is only logged and the field keeps its initial false, so the caller gets no error to
  // handle.
  if (auto props = query_server_props(base_url)) {
    found.tool_calling = supports_tool_calling(props->chat_template);
    log::debug(kDetectionLog, "Tool calling detection result for local model: {}",
               found.tool_calling ? "SUPPORTED" : "NOT SUPPORTED");
  } else {
    log::debug(kDetectionLog, "Tool calling detection failed, defaulting to no tools: {}", props.error().message);
  }
  // This request stands apart from the first: either can fail without touching the other's result.
  if (auto props = query_server_props(base_url)) {
    found.vision = supports_vision(props->chat_template);
    log::debug(kDetectionLog, "Vision detection result for local model: {}", found.vision ? "SUPPORTED" : "NOT SUPPORTED");
  } else {
    log::debug(kDetectionLog, "Vision detection failed, defaulting to no vision: {}", props.error().message);
  }
  // This runs after a failed query too and can only raise the flag: with both requests failing and
  // has_mmproj true, the result is tool_calling false and vision true.
  if (!found.vision && has_mmproj) {
    log::debug(kDetectionLog, "Vision support inferred from configured mmproj asset");
    found.vision = true;
  }
  return found;
}

}  // namespace olv::model_engine
