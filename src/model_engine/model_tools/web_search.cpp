/*
 * Searches DuckDuckGo and gives the hits as pairs of title and address, at most kMaxSearchResults
 * of them. The HTML results page is scraped first; the JSON API is asked only when scraping failed
 * or found nothing and the call was not cancelled. Both ways use the same size-limited GET and
 * keep only http and https addresses. They differ in strictness: the scraper drops a bad link and
 * goes on, while the API phase fails on an address that does not parse. The tool class reads the
 * model's arguments, runs the search and returns the list as JSON text.
 */
#include "src/model_engine/model_tools/web_search.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/http/body_limit.h"
#include "platform/http/charset.h"
#include "platform/http/client.h"
#include "platform/json/detail/utf8.h"
#include "platform/json/parse_bounded.h"
#include "platform/json/fields.h"
#include "platform/json/write.h"
#include "platform/log/log.h"
#include "platform/url/percent_encode.h"
#include "platform/url/utf8.h"
#include "src/logstore/logstore.h"
#include "src/document_worker/client.h"
#include "src/model_engine/model_tools/tool_arguments.h"

namespace olv::model_engine::model_tools {
namespace {

constexpr std::string_view kDefaultWebOrigin = "https://html.duckduckgo.com";
constexpr std::string_view kDefaultApiOrigin = "https://api.duckduckgo.com";
constexpr std::string_view kLogTarget = "model_tools::web_search";
// Far above what an instant answer holds (a few thousand values).
constexpr std::size_t kMaxApiValues = 1'000'000;

// Byte by byte: unreserved characters stay, everything else (space too) is %XX.
std::string encode_query(std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char matters: with a signed char, a byte above 7F would be negative and the shift
  // below would index outside the digit table.
  for (unsigned char c : query) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits come first, then the low four: a space (hex 20) becomes %20, and the
      // two UTF-8 bytes C3 A9 become %C3%A9.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Callers append a path that begins with "/", so an origin configured with one or more slashes at
// its end would otherwise give a doubled slash.
std::string origin_without_slash(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

struct Icon {
  std::string height, url, width;

  static constexpr json::Form kJsonForm{.name = "Icon"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("height", r.height, json::defaulted);
    f("url", r.url, json::defaulted);
    f("width", r.width, json::defaulted);
  }
};
json::Status read_json(json::Node n, Icon& out) { return json::read_fields(n, out); }

// One topic of an instant answer; it may hold topics of its own. That member can be declared
// because std::vector may be named with an element type that is still incomplete, as RelatedTopic
// is at that point.
struct RelatedTopic {
  std::string first_url;
  std::optional<Icon> icon;
  std::string result;
  std::string text;
  std::optional<std::string> name;
  std::optional<std::vector<RelatedTopic>> topics;

  static constexpr json::Form kJsonForm{.name = "RelatedTopic"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    // json::key gives the key's spelling in the answer where it differs from the member's name.
    f("first_url", r.first_url, json::key("FirstURL"));
    f("icon", r.icon);
    f("result", r.result, json::key("Result"));
    f("text", r.text, json::key("Text"));
    f("name", r.name);
    f("topics", r.topics);
  }
};
json::Status read_json(json::Node n, RelatedTopic& out) { return json::read_fields(n, out); }

struct DuckDuckGoResponse {
  std::vector<RelatedTopic> related_topics;
  // Kept as raw values, not as a struct, so that api_phase can pass over a single malformed entry
  // without the whole answer failing to read.
  std::vector<json::Value> results;

  static constexpr json::Form kJsonForm{.name = "DuckDuckGoResponse"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("related_topics", r.related_topics, json::key("RelatedTopics"), json::defaulted);
    f("results", r.results, json::key("Results"), json::defaulted);
  }
};
json::Status read_json(json::Node n, DuckDuckGoResponse& out) { return json::read_fields(n, out); }

// The field list feeds both the argument reader and the schema; query is not optional, so the
// schema lists it as required.
struct WebSearchParameters {
  std::string query;

  static constexpr json::Form kJsonForm{.name = "WebSearchParameters"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("query", r.query, about("string", "Search query"));
  }
};
json::Status read_json(json::Node n, WebSearchParameters& out) { return json::read_fields(n, out); }

// A results list may name only pages: links the engine unwrapped to
// another scheme (javascript:, file:, data:) are dropped.
bool fetchable(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

// One request of a search, read whole up to the limit.
http::Result<http::Response> search_get(std::string address, const SearchEndpoints& endpoints,
                                        const runtime::CancellationToken& token) {
  return http::send_at_most(http::Client(),
                            http::Request::get(std::move(address))
                                .with_timeout(endpoints.timeout)
                                .with_cancel(llm::cancel_check(token)),
                            kMaxSearchBody);
}

// send_at_most fails as aborted only when the answer passed the limit.
bool too_large(const http::Result<http::Response>& r) { return !r && r.error().kind == http::ErrorKind::aborted; }

// Asks the instant answer API and takes related topics before results, so when there are more hits
// than the cap allows, the topics win. An answer without usable entries is an empty list, not an
// error.
std::expected<SearchResults, std::string> api_phase(std::string_view query, const SearchEndpoints& endpoints,
                                                    const runtime::CancellationToken& token) {
  auto response = search_get(origin_without_slash(endpoints.api_origin) + "/?q=" + encode_query(query) + "&format=json",
                             endpoints, token);
  // Must come before the general check: an answer over the limit is a failed response too, and
  // would otherwise lose its own message.
  if (too_large(response))
    return std::unexpected("JSON parse failed: " + response.error().message);
  if (!response) return std::unexpected("HTTP request failed");
  if (!response->ok()) return std::unexpected("API request failed");
  // Bounded by values as well as bytes: 64 MiB of "{}," would otherwise
  // cost gigabytes as a tree.
  auto value = json::parse_at_most(response->body, kMaxApiValues);
  if (!value) return std::unexpected("JSON parse failed: " + value.error().message());
  // Swapping with an empty string gives the buffer back now, which clear() need not do; otherwise
  // the body would stay in memory beside the tree built from it.
  std::string().swap(response->body);
  // The level is asked first so that the indented dump of the whole answer is built only when it
  // will be logged.
  if (auto lg = log::get(kLogTarget); lg->should_log(spdlog::level::debug)) lg->debug("response = {}", json::dump_pretty(*value));
  auto parsed = json::read<DuckDuckGoResponse>(*value);
  if (!parsed) return std::unexpected("JSON parsing failed");
  // The typed copy holds what is needed from here on, so the tree is emptied before the results
  // are gathered.
  value->clear();
  SearchResults results;
  const auto add = [&](const std::string& title, const std::string& first_url) -> std::expected<void, std::string> {
    // Three outcomes: an address that does not parse is an error that ends the phase; one with
    // another scheme, or one past the cap, is dropped in silence; the rest are appended. Parsing
    // comes before the cap check, so a bad address fails the phase even when the list is already
    // full.
    auto u = url::parse(first_url);
    if (!u) return std::unexpected("Invalid URL format");
    if (fetchable(*u) && results.size() < kMaxSearchResults) results.emplace_back(title, std::move(*u));
    return {};
  };
  for (const auto& topic : parsed->related_topics) {
    // An empty address is passed over here, before add could turn it into a failure of the whole
    // phase.
    if (topic.first_url.empty()) continue;
    if (auto added = add(topic.text, topic.first_url); !added) return std::unexpected(added.error());
  }
  for (const auto& entry : parsed->results) {
    json::Node n(entry);
    if (!n.is_object()) continue;
    auto first = n.get("FirstURL");
    auto text = n.get("Text");
    // An entry counts only with both keys present, both strings, and an address that is not empty;
    // {"Text": "x"} alone is skipped without an error.
    if (!first || !text || !first->is_string() || !text->is_string() || first->as_string().empty()) continue;
    if (auto added = add(std::string(text->as_string()), std::string(first->as_string())); !added)
      return std::unexpected(added.error());
  }
  return results;
}

class WebSearchTool : public llm::Tool {
 public:
  explicit WebSearchTool(SearchEndpoints endpoints) : endpoints_(std::move(endpoints)) {}
  std::string name() const override { return std::string(kWebSearchName); }
  llm::ToolDefinition definition() const override {
    return {"web_search", "Search the web using DuckDuckGo and return results as (title, url) tuples",
            parameters_schema<WebSearchParameters>()};
  }
  std::expected<std::string, llm::ToolError> call(std::string_view arguments,
                                                  const runtime::CancellationToken& token) override {
    // Unreadable arguments are an error of kind json and send no request; a failed search is of
    // kind call. A search that finds nothing is a success with an empty list.
    auto params = read_tool_arguments<WebSearchParameters>(arguments);
    if (!params) return std::unexpected(params.error());
    auto results = web_search(params->query, endpoints_, token);
    if (!results) return std::unexpected(call_error(results.error()));
    return results_json(*results);
  }

 private:
  SearchEndpoints endpoints_;
};

}  // namespace

SearchEndpoints SearchEndpoints::from_env() {
  SearchEndpoints e;
  const char* web = std::getenv("OLV_SEARCH_WEB_URL");
  const char* api = std::getenv("OLV_SEARCH_API_URL");
  // A variable that is set but empty counts as unset, so the default origin applies in both cases.
  e.web_origin = web && *web ? web : std::string(kDefaultWebOrigin);
  e.api_origin = api && *api ? api : std::string(kDefaultApiOrigin);
  return e;
}

// Gives the target out of a DuckDuckGo redirect link; text that is not such a link, or cannot be
// taken apart, comes back unchanged, so the caller can pass every address through. For the query
// "?uddg=a%2Fb&rut=1" the result is "a/b".
std::string clean_duckduckgo_url(std::string_view text) {
  if (text.find("/l/?uddg=") == std::string_view::npos) return std::string(text);
  auto u = url::parse(text);
  if (!u) return std::string(text);
  std::string query = u->search();
  if (query.empty()) return std::string(text);
  // search() includes the leading "?", which is dropped here; the empty case has returned above,
  // so position 1 is within the string.
  std::string_view q = std::string_view(query).substr(1);
  std::map<std::string, std::string> pairs;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view piece = q.substr(0, amp);
    // q moves on before the piece is examined, so the continue statements below cannot leave the
    // loop on the same piece. After the last "&" it becomes empty and the loop ends.
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = url::percent_decode(piece.substr(0, eq));
    std::string value = url::percent_decode(piece.substr(eq + 1));
    if (!json::detail::is_valid_utf8(key) || !json::detail::is_valid_utf8(value)) continue;
    // Assignment lets the last of several equal keys win: "uddg=a&uddg=b" leaves "b".
    pairs[key] = value;
  }
  auto it = pairs.find("uddg");
  if (it == pairs.end()) return std::string(text);
  std::string target = url::percent_decode(it->second);
  // Percent codes can spell any bytes, %FF for one; a target that is not UTF-8 is given up in
  // favour of the text as it came.
  if (!json::detail::is_valid_utf8(target)) return std::string(text);
  return target;
}

// Reads the results page and returns its links in page order, without duplicates. An error and an
// empty list are kept apart for the log, but both make web_search turn to the API.
std::expected<SearchResults, std::string> scrape_duckduckgo_html(std::string_view query,
                                                                 const SearchEndpoints& endpoints,
                                                                 const runtime::CancellationToken& token) {
  const std::string origin = origin_without_slash(endpoints.web_origin);
  auto response = search_get(origin + "/html/?q=" + encode_query(query), endpoints, token);
  if (too_large(response))
    return std::unexpected("Failed to get HTML content: " + response.error().message);
  if (!response || !response->ok()) return std::unexpected("HTML request failed");
  // The body is turned into text by the charset of its Content-Type before the links are looked
  // for; without that header an empty string is passed.
  std::string html = http::decode_text(response->body, response->headers.get("Content-Type").value_or(""));
  std::string().swap(response->body);

  auto links = document_worker::search_result_links(html);
  if (!links) return std::unexpected("HTML request failed");

  SearchResults results;
  // Holds addresses after cleaning, so a redirect link and a direct link to the same page count as
  // one hit.
  std::set<std::string> seen;
  for (const document_worker::PageLink& link : *links) {
    const std::string& href = link.href;
    log::debug(kLogTarget, "Raw href: {}", href);
    std::string absolute;
    // The order of these tests matters. The search page's own links also begin with "/", so they
    // are sorted out first; and "//host/x" begins with "/" too, so it must be caught before the
    // relative case would put the origin in front of it.
    if (href.empty() || href.starts_with("/html/?q=")) {
      log::debug(kLogTarget, "Skipping internal link: {}", href);
      continue;
    } else if (href.starts_with("http")) {
      // The prefix test is loose, as "httpx:" passes it as well; the parse and the scheme check
      // below make the real decision.
      absolute = href;
      log::debug(kLogTarget, "Using absolute URL as-is: {}", href);
    } else if (href.starts_with("//")) {
      absolute = "https:" + href;
      log::debug(kLogTarget, "Converted protocol-relative URL: {} -> {}", href, absolute);
    } else if (href.starts_with("/")) {
      absolute = origin + href;
      log::debug(kLogTarget, "Converted relative URL: {} -> {}", href, absolute);
    } else {
      log::debug(kLogTarget, "Invalid URL format: {}", href);
      continue;
    }
    std::string cleaned = clean_duckduckgo_url(absolute);
    if (cleaned != absolute) log::debug(kLogTarget, "Cleaned DuckDuckGo redirect URL: {} -> {}", absolute, cleaned);
    if (!seen.insert(cleaned).second) continue;
    // One link that does not read as an address, or names no page, costs
    // only itself.
    auto u = url::parse(cleaned);
    if (!u || !fetchable(*u)) {
      log::debug(kLogTarget, "Skipping a link that is not an http or https address: {}", cleaned);
      continue;
    }
    // A link whose text is empty or only white space has no title to show and is left out.
    std::string_view trimmed = url::trim_white_space(link.text);
    if (trimmed.empty()) continue;
    results.emplace_back(std::string(trimmed), std::move(*u));
    // The list grows by one at a time, so equality is enough to catch the cap; links after it are
    // not looked at.
    if (results.size() == kMaxSearchResults) break;
  }
  return results;
}

std::expected<SearchResults, std::string> web_search(std::string_view query, const SearchEndpoints& endpoints,
                                                     const runtime::CancellationToken& token) {
  // The query is user content: standard output gets its fingerprint only.
  std::printf("Performing web search for: %s\n", logstore::LOGSTORE()->anonymize_content(query).c_str());
  // Pushes the line out at once; standard output that goes to a pipe or file is buffered and would
  // otherwise show it much later.
  std::fflush(stdout);
  auto html = scrape_duckduckgo_html(query, endpoints, token);
  // An abandoned search asks the API nothing.
  if (token.is_cancelled()) return std::unexpected("HTTP request failed");
  // A scraping error is only logged here. If the API fails as well, the caller sees the API's
  // error.
  if (!html) {
    log::debug(kLogTarget, "HTML scraping failed: {}, falling back to API", html.error());
  } else if (!html->empty()) {
    log::debug(kLogTarget, "Successfully scraped {} results from HTML", html->size());
    return html;
  } else {
    log::debug(kLogTarget, "HTML scraping returned no results, falling back to API");
  }
  return api_phase(query, endpoints, token);
}

// Gives an array of two-element arrays, title first, such as [["Title","address"]]; no results
// give "[]". The address is the parsed one written out again, so its spelling can differ from the
// link in the page.
std::string results_json(const SearchResults& results) {
  json::Value list = json::Value::array();
  for (const auto& [title, u] : results) list.push_back(json::Value::array({json::Value(title), json::Value(u.href())}));
  return json::dump(list);
}

std::shared_ptr<llm::Tool> make_web_search_tool(SearchEndpoints endpoints) {
  return std::make_shared<WebSearchTool>(std::move(endpoints));
}

}  // namespace olv::model_engine::model_tools
