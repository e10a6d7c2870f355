/*
 * Makes each blocking request with a fresh libcurl easy handle, so no option or connection carries
 * over from one call to the next. Both request functions go through perform(), where a null body
 * pointer selects GET and a non-null one, even to an empty string, selects POST. The stream helper
 * stands apart and works on a body already received in full.
 */
#include "tools/testing/http.h"

#include <curl/curl.h>

#include <memory>
#include <sstream>

namespace olv::test {
namespace {

// libcurl may call this several times for one body, with data that has no terminating null.
// Returning anything but the full byte count would make it abort the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::expected<HttpResponse, std::string> perform(const std::string& url, const std::string* body,
                                                 std::chrono::milliseconds timeout) {
  // A static local runs the global set-up once, even when threads arrive together; a failure is
  // remembered for later calls too.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return std::unexpected("curl_global_init failed");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("curl_easy_init failed");
  HttpResponse response;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // "*" matches every host, so proxy settings in the environment cannot divert a loopback request.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  if (body != nullptr) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // libcurl keeps only the pointer, so the body must outlive curl_easy_perform(). The explicit
    // size lets it hold null bytes.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    // The buffer has the more specific text but may be left empty; the generic text for the code
    // then stands in.
    return std::unexpected(url + ": " + (error[0] ? error : curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace

std::expected<HttpResponse, std::string> http_get(const std::string& url,
                                                  std::chrono::milliseconds timeout) {
  return perform(url, nullptr, timeout);
}

std::expected<HttpResponse, std::string> http_post_json(const std::string& url,
                                                        const std::string& body,
                                                        std::chrono::milliseconds timeout) {
  return perform(url, &body, timeout);
}

std::vector<std::string> sse_data(const std::string& stream) {
  std::vector<std::string> out;
  std::istringstream lines(stream);
  std::string line;
  while (std::getline(lines, line)) {
    // getline() removes only the "\n", so a line ended by "\r\n" still carries its "\r".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("data:")) {
      std::string payload = line.substr(5);
      // Only one space belongs to the separator: "data:  x" gives " x". An empty payload is kept
      // as an empty string.
      if (payload.starts_with(' ')) payload.erase(0, 1);
      out.push_back(payload);
    }
  }
  return out;
}

}  // namespace olv::test
