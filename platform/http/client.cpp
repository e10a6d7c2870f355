#include "platform/http/client.h"

#include <curl/curl.h>
#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/url/url.h"

namespace olv::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

void destroy(Handles h) {
  if (h.easy) curl_easy_cleanup(h.easy);
  if (h.multi) curl_multi_cleanup(h.multi);
}

// Handles are kept per thread: the multi handle owns the connection cache, so
// consecutive transfers of a thread reuse connections, DNS entries and TLS
// sessions without any locking. A callback that starts a nested transfer simply
// takes a second pair.
class HandleCache {
 public:
  ~HandleCache() {
    for (Handles h : idle_) destroy(h);
  }

  Handles acquire() {
    if (!idle_.empty()) {
      Handles h = idle_.back();
      idle_.pop_back();
      return h;
    }
    return {curl_multi_init(), curl_easy_init()};
  }

  void release(Handles h) {
    if (!h.easy || !h.multi || idle_.size() >= kMaxIdle) return destroy(h);
    // Drop pointers into the finished transfer's buffers before parking.
    curl_easy_reset(h.easy);
    idle_.push_back(h);
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;
  std::vector<Handles> idle_;
};

thread_local HandleCache t_cache;

class Lease {
 public:
  Lease() : h_(t_cache.acquire()) {}
  ~Lease() { t_cache.release(h_); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  explicit operator bool() const { return h_.easy && h_.multi; }
  CURL* easy() const { return h_.easy; }
  CURLM* multi() const { return h_.multi; }

 private:
  Handles h_;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "HTTP/1.1 206 Partial Content" or "HTTP/2 200" -> 206 / 200.
int parse_status(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = trim(line.substr(space + 1));
  int status = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), status);
  return status;
}

// The Content-Encoding of a head when it names a coding other than identity.
std::optional<std::string> encoded_body(const Headers& headers) {
  for (const std::string& value : headers.get_all("Content-Encoding")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view coding = trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (!coding.empty() && !iequals(coding, "identity")) return value;
    }
  }
  return std::nullopt;
}

using Clock = std::chrono::steady_clock;

// "120 s", "1.5 s": a limit as an error text names it.
std::string seconds_text(std::chrono::milliseconds limit) {
  std::string text = std::to_string(limit.count() / 1000);
  if (const auto rest = limit.count() % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.ends_with('0')) fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

constexpr std::chrono::milliseconds kDefaultSilence = std::chrono::seconds(120);

// A request's limits as the transfer keeps them: an unset one the default,
// kNoLimit none.
Request::Silence resolved(const Request::Silence& silence) {
  const auto resolve = [](const std::optional<std::chrono::milliseconds>& limit) {
    if (!limit) return std::optional(default_silence());
    return *limit == Request::Silence::kNoLimit ? std::nullopt : limit;
  };
  return {resolve(silence.first_byte), resolve(silence.idle)};
}

// "host" or "host:port" of the address being fetched, for the texts that
// name the peer; the address itself when it does not parse.
std::string host_of(CURL* easy, const std::string& fallback) {
  char* url = nullptr;
  const std::string address = curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url ? url : fallback;
  auto parsed = url::parse(address);
  return parsed && !parsed->host().empty() ? parsed->host() : address;
}

struct Transfer {
  enum class Stop { none, cancelled, handler, exception, coding, silent };

  CURL* easy;
  const StreamHandlers& handlers;
  const std::function<bool()>& cancelled;
  bool follows_redirects;
  ContentCoding coding;
  Request::Silence silence;  // resolved
  const std::string& address;
  ResponseHead head;
  bool in_head = false;
  bool head_delivered = false;
  Stop stop = Stop::none;
  std::string exception_text;
  std::string refused_coding;
  // The peer's silence is counted from here: the start, then the last byte
  // that moved (the end of the last piece of body taken: a handler's own
  // time is not the peer's).
  Clock::time_point quiet_since = Clock::now();
  curl_off_t uploaded = 0;
  bool body_begun = false;
  std::string silent_text;

  // Runs a caller's callback; false (or a throw) marks why the transfer stops.
  template <class F>
  bool guarded(F&& f, Stop on_false) {
    try {
      if (f()) return true;
      stop = on_false;
    } catch (const std::exception& e) {
      stop = Stop::exception;
      exception_text = e.what();
    } catch (...) {
      stop = Stop::exception;
      exception_text = "unknown exception";
    }
    return false;
  }

  bool deliver_head() {
    head_delivered = true;
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.url = url;
    // An error answer is told by its status, whatever its body's coding.
    if (coding == ContentCoding::identity && head.ok()) {
      if (auto encoded = encoded_body(head.headers)) {
        stop = Stop::coding;
        refused_coding = encoded->substr(0, 64);  // the peer's text, shown bounded
        return false;
      }
    }
    if (!handlers.on_head) return true;
    return guarded([&] { return handlers.on_head(head); }, Stop::handler);
  }

  bool should_stop() {
    if (stop != Stop::none) return true;
    if (!cancelled) return false;
    return !guarded([&] { return !cancelled(); }, Stop::cancelled);
  }

  const std::optional<std::chrono::milliseconds>& silence_limit() const {
    return body_begun ? silence.idle : silence.first_byte;
  }

  // Marks the transfer stopped once the peer has been quiet past its limit.
  bool fell_silent() {
    const auto& limit = silence_limit();
    if (!limit || Clock::now() - quiet_since < *limit) return false;
    stop = Stop::silent;
    const std::string host = host_of(easy, address);
    silent_text = body_begun ? "no data from " + host + " for " + seconds_text(*limit) + " after the body had begun"
                             : "no response from " + host + " within " + seconds_text(*limit);
    return true;
  }

  // How long the next poll may wait: up to `most`, and not past the
  // silence limit.
  int poll_wait(int most) const {
    const auto& limit = silence_limit();
    if (!limit) return most;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(quiet_since + *limit - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, most));
  }
};

// curl passes every header line of every response, redirects and 1xx included;
// a status line starts a new head. A complete head goes to on_head at once
// unless curl will move on from it (an interim 1xx, a redirect being
// followed), so a stream that stays silent after its head is still seen.
// Lines after the blank line (trailers) are not part of the head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.quiet_since = Clock::now();
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t.head.status = parse_status(line);
    t.head.headers = Headers{};
    t.in_head = true;
  } else if (line.empty()) {
    if (!t.in_head) return length;
    t.in_head = false;
    const int status = t.head.status;
    const bool interim = status >= 100 && status < 200;
    const bool redirected = t.follows_redirects && status >= 300 && status < 400 && t.head.headers.contains("Location");
    if (!interim && !redirected && !t.head_delivered && !t.deliver_head()) return 0;
  } else if (t.in_head && line.front() != ' ' && line.front() != '\t') {
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
      t.head.headers.add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!t.head_delivered && !t.deliver_head()) return 0;
  if (length == 0) return length;
  const bool taken =
      !t.handlers.on_chunk ||
      t.guarded([&] { return t.handlers.on_chunk(std::string_view(data, length)); }, Transfer::Stop::handler);
  t.body_begun = true;
  t.quiet_since = Clock::now();
  return taken ? length : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& t = *static_cast<Transfer*>(user);
  // A request body still on its way: the peer is not silent yet.
  if (uploaded > t.uploaded) {
    t.uploaded = uploaded;
    t.quiet_since = Clock::now();
  }
  return t.should_stop() ? 1 : 0;
}

ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return ErrorKind::invalid_url;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::unsupported_protocol;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return ErrorKind::tls;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_RANGE_ERROR:
      return ErrorKind::protocol;
    case CURLE_BAD_CONTENT_ENCODING:
      return ErrorKind::content_coding;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return ErrorKind::transfer;
    default:
      return ErrorKind::other;
  }
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
  list.release();
  list.reset(next);
  return true;
}

// Request headers as curl takes them. Empty values use curl's "Name;" form.
// curl's own Expect and form Content-Type are switched off unless given: the
// first stalls uploads on servers that never answer 100, the second would label
// every body as a form. The body is asked for unencoded: a file fetched by
// ranges, or checked against its size, is only right as the bytes it is.
std::optional<Slist> header_list(const Request& request, bool sends_body) {
  Slist list;
  for (const auto& [name, value] : request.headers)
    if (!append(list, value.empty() ? name + ";" : name + ": " + value)) return std::nullopt;
  if (!request.headers.contains("Accept-Encoding") && !append(list, "Accept-Encoding: identity")) return std::nullopt;
  if (!request.headers.contains("Expect") && !append(list, "Expect:")) return std::nullopt;
  if (sends_body && !request.headers.contains("Content-Type") && !append(list, "Content-Type:"))
    return std::nullopt;
  return list;
}

// Proxies from the environment apply, except to loopback: a proxy cannot reach
// this machine's own services (the local model server, loopback peers). Setting
// the list replaces curl's reading of no_proxy, so that is merged in here.
std::string no_proxy_list() {
  std::string list = "localhost,127.0.0.0/8,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* value = std::getenv(name); value && *value) {
      if (std::string_view(value) == "*") return "*";
      return std::string(value) + "," + list;
    }
  }
  return list;
}

Error stop_error(const Transfer& t) {
  switch (t.stop) {
    case Transfer::Stop::cancelled:
      return {ErrorKind::cancelled, "transfer cancelled"};
    case Transfer::Stop::exception:
      return {ErrorKind::other, "stream handler failed: " + t.exception_text};
    case Transfer::Stop::coding:
      return {ErrorKind::content_coding, "the body was sent with Content-Encoding " + t.refused_coding +
                                       " although only identity was accepted"};
    case Transfer::Stop::silent:
      return {ErrorKind::silent, t.silent_text};
    case Transfer::Stop::handler:
    case Transfer::Stop::none:
      break;
  }
  return {ErrorKind::aborted, "transfer aborted by its stream handler"};
}

long millis(std::chrono::milliseconds t) { return static_cast<long>(t.count()); }

// curl opens its sockets without close-on-exec; no program the application
// starts may hold one.
int mark_close_on_exec(void*, curl_socket_t fd, curlsocktype) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

Result<ResponseHead> run(const Request& request, const ClientOptions& options, const StreamHandlers& handlers) {
  global_init();
  Lease lease;
  if (!lease) return std::unexpected(Error{ErrorKind::other, "could not create a curl handle"});
  CURL* easy = lease.easy();
  CURLM* multi = lease.multi();

  const bool has_body = !request.body.empty();
  const bool sends_body = request.method == "POST" || (has_body && request.method != "HEAD");
  // A line break or NUL in a header would end it early and let the rest of
  // the text (an API key, a caller's value) be sent as headers of its own.
  for (const auto& [name, value] : request.headers) {
    if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return std::unexpected(Error{ErrorKind::other, "header " + name + " holds a line break or NUL"});
    }
  }
  auto headers = header_list(request, sends_body);
  if (!headers) return std::unexpected(Error{ErrorKind::other, "out of memory building request headers"});

  Transfer t{easy, handlers, request.cancelled, request.follow_redirects, request.content_coding,
             resolved(request.silence), request.url};
  if (t.should_stop()) return std::unexpected(stop_error(t));  // cancelled before anything was sent
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string no_proxy = no_proxy_list();

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, mark_close_on_exec);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is not the head
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  if (auto connect = request.connect_timeout ? request.connect_timeout : options.connect_timeout)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, millis(*connect));
  if (auto total = request.timeout ? request.timeout : options.timeout)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, millis(*total));

  // Any value turns curl's decoding on; the header sent is the list's own.
  if (request.content_coding == ContentCoding::decoded) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "identity");
  if (request.path_as_is) curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  Slist connect_to;
  for (const auto& entry : request.connect_to) {
    if (!append(connect_to, entry)) return std::unexpected(Error{ErrorKind::other, "out of memory building connect-to"});
  }
  if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
  if (request.low_speed) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, request.low_speed->seconds);
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !has_body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST")
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
    else
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (sends_body) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  if (curl_multi_add_handle(multi, easy) != CURLM_OK)
    return std::unexpected(Error{ErrorKind::other, "could not start the transfer"});

  // Driving the multi handle ourselves lets a cancel check run even while the
  // connection is silent; curl's progress callback covers the busy periods.
  const int wait_ms = request.cancelled ? 50 : 1000;
  CURLcode result = CURLE_OK;
  std::string multi_error;
  for (bool done = false; !done;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || t.should_stop() || t.fell_silent()) break;
    mc = curl_multi_poll(multi, nullptr, 0, t.poll_wait(wait_ms), nullptr);
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
  }
  curl_multi_remove_handle(multi, easy);

  if (t.stop != Transfer::Stop::none) return std::unexpected(stop_error(t));
  if (!multi_error.empty()) return std::unexpected(Error{ErrorKind::other, std::move(multi_error)});
  if (result != CURLE_OK) {
    std::string message = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(result));
    return std::unexpected(Error{kind_of(result), std::move(message), static_cast<int>(result)});
  }
  if (!t.head_delivered && !t.deliver_head()) return std::unexpected(stop_error(t));
  return std::move(t.head);
}

}  // namespace

std::chrono::milliseconds default_silence() {
  static const std::chrono::milliseconds limit = [] {
    const char* text = std::getenv("OLV_REQUEST_SILENCE_SECONDS");
    if (!text || !*text) return kDefaultSilence;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (*end != '\0' || !(seconds > 0) || seconds > 86400.0 * 365) return kDefaultSilence;
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + 0.5));
  }();
  return limit;
}

Result<Response> Client::send(const Request& request) const {
  Response response;
  StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    response.body.append(chunk);
    return true;
  };
  auto head = run(request, options_, handlers);
  if (!head) return std::unexpected(std::move(head.error()));
  static_cast<ResponseHead&>(response) = std::move(*head);
  return response;
}

Result<ResponseHead> Client::stream(const Request& request, const StreamHandlers& handlers) const {
  return run(request, options_, handlers);
}

}  // namespace olv::http
