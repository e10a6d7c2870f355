/*
 * Fetches a page over HTTP and converts its HTML to markdown. The head handler judges status and
 * content type before any body is taken, the chunk handler collects the body up to a limit, and
 * both leave their findings in local variables. Once the stream has ended, those findings are
 * turned into an error text, or the body is decoded and converted. The tool class wraps this with
 * argument reading and JSON output.
 */
#include "src/model_engine/model_tools/extract_webpage_text.h"

#include "platform/http/charset.h"
#include "platform/http/client.h"
#include "platform/http/status_text.h"
#include "platform/json/fields.h"
#include "platform/json/write.h"
#include "platform/log/log.h"
#include "platform/url/url.h"
#include "src/model_engine/model_tools/tool_arguments.h"
#include "src/vector_db/document_conversion/extract_text_from_html.h"

namespace olv::model_engine::model_tools {
namespace {

// 64 MiB, or 67,108,864 bytes; the message for an oversized body repeats the figure and has to
// change with it.
constexpr std::size_t kMaxBody = std::size_t{64} << 20;

// A header value as text: anything but visible ASCII and tab makes it empty.
std::string visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  return std::string(v);
}

struct ExtractWebpageTextParameters {
  std::string url;

  static constexpr json::Form kJsonForm{.name = "ExtractWebpageTextParameters"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    // The third argument carries the type and description meant for the schema, so the field's
    // name and its documentation stay in one place.
    f("url", r.url, about("string", "URL of the webpage to extract text from"));
  }
};
json::Status read_json(json::Node n, ExtractWebpageTextParameters& out) { return json::read_fields(n, out); }

// Keeps one set of fetch options for all its calls; the cancellation token comes with each call
// and is passed on to the request.
class ExtractWebpageTextTool : public llm::Tool {
 public:
  explicit ExtractWebpageTextTool(PageFetchOptions options) : options_(std::move(options)) {}
  std::string name() const override { return std::string(kExtractWebpageTextName); }
  llm::ToolDefinition definition() const override {
    return {"extract_webpage_text", "Extract text content from a webpage and convert it to markdown format",
            parameters_schema<ExtractWebpageTextParameters>()};
  }
  std::expected<std::string, llm::ToolError> call(std::string_view arguments,
                                                  const runtime::CancellationToken& token) override {
    auto params = read_tool_arguments<ExtractWebpageTextParameters>(arguments);
    if (!params) return std::unexpected(params.error());
    auto md = extract_webpage_text(params->url, options_, token);
    if (!md) return std::unexpected(call_error(md.error()));
    return markdown_result(*md);
  }

 private:
  PageFetchOptions options_;
};

}  // namespace

// Dumping a JSON string adds the quotes and escapes, so a line break in the markdown becomes a
// backslash and an n.
std::string markdown_result(const std::string& markdown) { return json::dump(json::Value(markdown)); }

std::expected<std::string, std::string> extract_webpage_text(std::string_view text, const PageFetchOptions& options,
                                                             const runtime::CancellationToken& token) {
  log::debug("model_tools::extract_webpage_text", "Extracting text from webpage: {}", text);
  auto u = url::parse(text);
  if (!u) return std::unexpected("Invalid URL: " + std::string(u.error().message()));
  // Checked after parsing and before any request is made, so a file or ftp address is refused
  // without network access.
  if (u->scheme() != "http" && u->scheme() != "https") return std::unexpected("URL must use HTTP or HTTPS scheme");

  // The handlers capture these locals by reference and fill them during the stream, so they must
  // be declared before it and outlive it.
  std::string body;
  bool headers_seen = false;
  bool too_large = false;
  std::optional<std::string> unsupported_type;
  http::ResponseHead head;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& h) {
    headers_seen = true;
    // Copied because the status and Content-Type are needed again after the stream.
    head = h;
    if (!h.ok()) return false;
    // A response without this header is let through and treated as HTML.
    if (auto ct = h.headers.get("Content-Type")) {
      std::string value = visible_ascii(*ct);
      // A substring search, so "text/html; charset=utf-8" passes. A header with unreadable bytes
      // became empty above, so it is refused with an empty type in the message.
      if (value.find("text/html") == std::string::npos) unsupported_type = value;
    }
    return !unsupported_type;
  };
  // The size is tested before appending, so body does not grow past the limit; exactly 64 MiB is
  // still accepted.
  handlers.on_chunk = [&](std::string_view chunk) {
    // A page larger than the limit fails instead of filling memory.
    if (body.size() + chunk.size() > kMaxBody) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  http::Client client;
  // A server may compress the page all the same; the converter needs its text.
  auto result = client.stream(http::Request::get(u->href())
                                  .with_header("User-Agent", std::string(kPageUserAgent))
                                  .with_content_coding(http::ContentCoding::decoded)
                                  .with_timeout(options.timeout)
                                  .with_cancel(llm::cancel_check(token)),
                              handlers);
  // These checks go from the most specific cause to the least. A handler that returns false cuts
  // the transfer short, so its own finding has to be reported ahead of whatever the stream result
  // says.
  if (!headers_seen) return std::unexpected("HTTP request failed: " + (result ? std::string("no response") : result.error().message));
  if (!head.ok()) return std::unexpected("HTTP request failed with status: " + http::status_text(head.status));
  if (unsupported_type)
    return std::unexpected("Unsupported content type: " + *unsupported_type + ". Only text/html is supported.");
  if (too_large) return std::unexpected("Failed to read body: response body larger than 64 MiB");
  if (!result) return std::unexpected("Failed to read body: " + result.error().message);
  // The decoder gets the original header value, or an empty one when there was none, along with
  // the bytes to turn into text.
  std::string html = http::decode_text(body, head.headers.get("Content-Type").value_or(""));
  return vector_db::document_conversion::extract_text_from_html(html, options.convert_html);
}

std::shared_ptr<llm::Tool> make_extract_webpage_text_tool(PageFetchOptions options) {
  return std::make_shared<ExtractWebpageTextTool>(std::move(options));
}

}  // namespace olv::model_engine::model_tools
