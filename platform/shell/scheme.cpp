/*
 * Answers requests for the application's own URI scheme. on_request splits the address and sends
 * it either to the embedded assets or to the command bridge. A bridge call becomes an Invocation
 * plus a Reply and goes to the host's dispatch; the answer may come later and from any thread, so
 * it travels back through the host's main-thread poster before the request is finished.
 */
#include "platform/shell/scheme.h"

#include <webkit2/webkit2.h>

#include <algorithm>

namespace olv::shell {

namespace {

constexpr const char* kJson = "application/json";

// Completes the request with one in-memory response. g_bytes_new copies the body, so callers may
// pass temporaries.
void finish(WebKitURISchemeRequest* request, unsigned status, const char* content_type, const std::string& body,
            bool cross_origin) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  if (cross_origin) {
    // The interface (app://localhost) calls app://ipc; the gate, not CORS,
    // decides what a page may do.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Reads until end of stream. A null stream gives an empty string, and a read error ends the loop
// with whatever arrived so far.
std::string read_all(GInputStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[16 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Decodes percent escapes, so "a%20b" becomes "a b". A malformed escape or an encoded NUL makes
// GLib return null, which becomes an empty string here.
std::string unescape(std::string_view text) {
  char* raw = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
  if (!raw) return {};
  std::string out(raw);
  g_free(raw);
  return out;
}

// "app://ipc/x?y" -> host "ipc", path "/x".
void split_uri(std::string_view uri, std::string_view& host, std::string_view& path) {
  auto start = uri.find("://");
  std::string_view rest = start == std::string_view::npos ? uri : uri.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto slash = rest.find('/');
  host = rest.substr(0, slash);
  path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
}

void serve_asset(WebKitURISchemeRequest* request, SchemeHost* host, std::string_view raw_path) {
  std::string path = unescape(raw_path);
  // An empty path, which is also what a failed unescape gives, is served as the index page.
  if (path.empty() || path == "/") path = "/index.html";
  const AssetTable& assets = host->assets();
  auto content = assets.get(path);
  if (!content) {
    finish(request, 404, "text/plain", "not found", false);
    return;
  }
  finish(request, 200, std::string(*assets.mime(path)).c_str(), *content, false);
}

void serve_call(WebKitURISchemeRequest* request, SchemeHost* host, std::string_view raw_path) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view verb = method ? method : "GET";
  // Answers the CORS preflight that precedes a cross-origin call; nothing is dispatched for it.
  if (verb == "OPTIONS") {
    finish(request, 204, kJson, "", true);
    return;
  }
  if (verb != "POST") {
    finish(request, 405, kJson, to_json_text("commands are called with POST"), true);
    return;
  }

  Invocation call;
  // split_uri returns a path that starts with a slash, so substr(1) stays in range; "/dialog"
  // becomes "dialog".
  call.command = unescape(raw_path.substr(1));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  GInputStream* body_stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body = read_all(body_stream);
  // The body stream is handed over with a reference that the caller must release, unlike the
  // headers, which stay with the request.
  if (body_stream) g_object_unref(body_stream);
  if (type && std::string_view(type) == "application/octet-stream") {
    call.raw = std::move(body);
  } else if (!body.empty()) {
    // Parsing without exceptions marks bad JSON as discarded. An empty body skips this step and
    // leaves call.args at its default.
    call.args = nlohmann::json::parse(body, nullptr, false);
    if (call.args.is_discarded()) {
      finish(request, 400, kJson, to_json_text("the call's arguments are not valid JSON"), true);
      return;
    }
  }

  // The Origin header is set by the web process and cannot be forged by a
  // page; without one, the calling page is the webview's own.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (!origin && view) origin = webkit_web_view_get_uri(view);
  call.origin.url = origin ? origin : "";
  call.origin.local = scheme_of(call.origin.url) == kSchemeName;
  call.origin.window = view ? host->window_label(view) : std::string();
  call.origin.webview = call.origin.window;

  auto poster = host->main_thread_poster();
  // This reference keeps the request alive until the answer. Reply runs its sink exactly once, so
  // the reference is dropped once: in the posted task after finish, or below when the poster
  // refuses the task because the host is gone.
  g_object_ref(request);
  Reply reply([poster, request](bool ok, std::string text) {
    auto answer = [request, ok, text = std::move(text)] {
      finish(request, ok ? 200 : 400, kJson, text, true);
      g_object_unref(request);
    };
    if (!poster(answer)) g_object_unref(request);
  });
  host->dispatch(std::move(call), std::move(reply));
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<SchemeHost*>(data);
  std::string_view uri_host, path;
  split_uri(webkit_uri_scheme_request_get_uri(request), uri_host, path);
  // Only the host "ipc" reaches the bridge; every other host name is served from the assets.
  if (uri_host == "ipc")
    serve_call(request, host, path);
  else
    serve_asset(request, host, path);
}

}  // namespace

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(url.substr(0, colon));
  for (char c : scheme)
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) { return g_ascii_tolower(c); });
  return scheme;
}

void register_scheme(WebKitWebContext* context, SchemeHost* host) {
  // The host is passed as a plain pointer with no destroy callback, so it must outlive the
  // requests of this context.
  webkit_web_context_register_uri_scheme(context, kSchemeName, on_request, host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kSchemeName);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kSchemeName);
}

}  // namespace olv::shell
