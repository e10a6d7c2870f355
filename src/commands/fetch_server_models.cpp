// Lists the models of an OpenAI-compatible server: GET <base>/v1/models (or
// <base>/models when the base already ends in /v1), sorted by id without
// regard to letter case.

#include <unicode/ucnv.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/http/body_limit.h"
#include "platform/http/client.h"
#include "platform/json/fields.h"
#include "platform/url/utf8.h"
#include "src/commands/model_library_commands.h"

namespace olv::commands {
namespace {

constexpr std::uint64_t kMaxModelList = std::uint64_t{10} << 20;

// One model of the server's list, under the server's own keys.
struct ModelEntry {
  std::string id;
  std::string owned_by;

  static constexpr json::Form kJsonForm{.name = "ModelEntry"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("owned_by", r.owned_by, json::defaulted);
  }
};

json::Status read_json(json::Node n, ModelEntry& out) { return json::read_fields(n, out); }

struct ModelsResponse {
  std::vector<ModelEntry> data;

  static constexpr json::Form kJsonForm{.name = "ModelsResponse"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("data", r.data, json::defaulted);
  }
};

json::Status read_json(json::Node n, ModelsResponse& out) { return json::read_fields(n, out); }

json::Ordered fetch_error(std::string_view code, std::string message, std::optional<int> status = std::nullopt) {
  json::Ordered out{{"error", code}, {"message", std::move(message)}};
  if (status) out["status"] = *status;
  return out;
}

// The "charset" parameter of a Content-Type value, lower-cased; empty when none.
std::string charset_of(std::string_view content_type) {
  std::string lower(content_type);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  std::erase(value, '"');
  std::erase(value, ' ');
  return value;
}

std::string decode_with(std::string_view charset, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* raw = ucnv_open(std::string(charset).c_str(), &status);
  if (U_FAILURE(status) || raw == nullptr) return url::sanitize_utf8(bytes);
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(raw, ucnv_close);
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), conv.get(), status);
  if (U_FAILURE(status)) return url::sanitize_utf8(bytes);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The body as text: a byte-order mark decides (and is dropped), else the
// charset named by the answer, else UTF-8; undecodable bytes become U+FFFD.
std::string body_text(const http::Response& response) {
  std::string_view body = response.body;
  if (body.starts_with("\xEF\xBB\xBF")) return url::sanitize_utf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return decode_with("UTF-16LE", body.substr(2));
  if (body.starts_with("\xFE\xFF")) return decode_with("UTF-16BE", body.substr(2));
  std::string charset = charset_of(response.headers.get("Content-Type").value_or(""));
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return url::sanitize_utf8(body);
  return decode_with(charset, body);
}

// Header values may hold visible characters, blanks, tabs and bytes from
// 0x80 up; a control character (CR and LF above all) would end the header
// line and let the key write headers of its own.
bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

std::string lower_case(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

OLV_JSON_FIELDS_IO(ServerModelInfo)

Answer fetch_server_models(CommandContext&, const Args& args) {
  std::string base = args.get<std::string>("address");
  while (base.ends_with('/')) base.pop_back();
  const std::string address = base.ends_with("/v1") ? base + "/models" : base + "/v1/models";

  http::Client client(http::ClientOptions{.connect_timeout = std::nullopt, .timeout = std::chrono::seconds(10)});
  http::Request request = http::Request::get(address);
  const auto api_key = args.get<std::optional<std::string>>("apiKey");
  if (api_key && !api_key->empty()) {
    if (!valid_header_value(*api_key)) {
      return std::unexpected(fetch_error(
          "connection_error", "Failed to connect to server: the API key is not a valid header value"));
    }
    request.with_header("Authorization", "Bearer " + *api_key);
  }

  // Streamed, so that a failure while the body arrives is told apart from
  // one before the answer's head.
  http::Response response;
  bool got_head = false;
  bool too_large = false;
  auto result = client.stream(request, {.on_head =
                                            [&](const http::ResponseHead& head) {
                                              static_cast<http::ResponseHead&>(response) = head;
                                              got_head = true;
                                              return true;
                                            },
                                        .on_chunk =
                                            [&](std::string_view chunk) {
                                              // A list longer than the hub's
                                              // listing limit is refused as it
                                              // arrives.
                                              too_large = chunk.size() > kMaxModelList - response.body.size();
                                              if (too_large) return false;
                                              response.body.append(chunk);
                                              return true;
                                            }});
  if (too_large) result = std::unexpected(http::body_too_large(kMaxModelList));
  if (!result && !got_head) {
    return std::unexpected(fetch_error("connection_error", "Failed to connect to server: " + result.error().message));
  }
  if (!response.ok()) {
    if (!result) response.body.clear();  // an error body that could not be read counts as empty
    return std::unexpected(fetch_error(
        "server_error", "Server returned status " + std::to_string(response.status) + ": " + http::peer_error_text(body_text(response)),
        response.status));
  }
  if (!result) {
    return std::unexpected(fetch_error("parse_error", "Failed to parse server response: " + result.error().message));
  }
  auto parsed = json::read_text<ModelsResponse>(response.body);
  if (!parsed) {
    return std::unexpected(fetch_error("parse_error", "Failed to parse server response: " + parsed.error().message()));
  }

  struct Keyed {
    std::string key;
    ModelEntry entry;
  };
  std::vector<Keyed> models;
  models.reserve(parsed->data.size());
  for (auto& e : parsed->data) models.push_back({lower_case(e.id), std::move(e)});
  std::stable_sort(models.begin(), models.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });

  json::Ordered out = json::Ordered::array();
  for (auto& m : models) {
    ServerModelInfo info;
    json::assign_by_name(info, std::move(m.entry));
    out.push_back(write_json(info));
  }
  return out;
}

}  // namespace olv::commands
