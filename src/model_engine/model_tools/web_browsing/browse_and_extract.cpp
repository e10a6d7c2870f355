/*
 * Renders a web page in a headless browser started for that one call and turns the resulting HTML
 * into text. A tool call reads its arguments, checks the address, launches the browser, waits for
 * its debugging port, and then drives one tab over a DevTools connection: create, attach,
 * navigate, poll until loaded, read the HTML. Every step reports failure as a message, which the
 * tool wraps as a call error. Cleanup rests on destructors, so the order in which the guards are
 * declared is part of the logic. The cancellation token is passed to each wait and also decides
 * how abruptly the browser is ended.
 */
#include "src/model_engine/model_tools/web_browsing/browse_and_extract.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/browser/cdp_connection.h"
#include "platform/json/fields.h"
#include "platform/json/parse.h"
#include "platform/log/log.h"
#include "platform/process/spawn.h"
#include "platform/runtime/timer.h"
#include "platform/url/url.h"
#include "platform/json/read.h"
#include "src/model_engine/model_tools/extract_webpage_text.h"
#include "src/model_engine/model_tools/tool_arguments.h"
#include "src/model_engine/model_tools/web_browsing/browser_profile.h"
#include "src/vector_db/document_conversion/extract_text_from_html.h"

namespace olv::model_engine::model_tools {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "model_tools::browse_and_extract";
constexpr std::string_view kAbandoned = "abandoned";

// A browser started for one call: its process group ends and its profile is
// removed when this goes, on every path. Should the application itself end
// during the call, the group still ends (its watcher sees the application's
// end), and the profile is removed at the next start.
class LaunchedBrowser {
 public:
  // Returns a browser only once its port and path are known, so callers can connect at once. If it
  // fails before the spawn, only the profile folder has to go; after it, the half-started object
  // is destroyed on return, which ends the child too.
  static std::expected<std::unique_ptr<LaunchedBrowser>, std::string> launch(std::chrono::milliseconds wait,
                                                                             const runtime::CancellationToken& token) {
    std::string exe = find_browser_executable();
    if (exe.empty()) return std::unexpected("Could not find a Chrome or Chromium executable");
    auto profile = BrowserProfile::create();
    if (!profile) return std::unexpected(profile.error());
    // Copied now because the profile is moved into the browser object below, which leaves the
    // local one with an empty path, while the port file is still looked up by this path.
    const std::string profile_path = profile->path().string();

    process::SpawnOptions options;
    // Port 0 lets the browser pick a free port, so calls running side by side do not compete for
    // one; the price is that the chosen port must be read back from the profile folder.
    options.args = {"--headless",
                    "--disable-gpu",
                    "--remote-debugging-port=0",
                    "--user-data-dir=" + profile_path,
                    "--no-first-run",
                    "--no-default-browser-check",
                    "--disable-background-networking",
                    "--disable-sync",
                    "--disable-extensions",
                    "--disable-default-apps",
                    "--mute-audio",
                    "--hide-scrollbars",
                    "--password-store=basic"};
    // The browser refuses its sandbox to root; only then it goes.
    if (geteuid() == 0) {
      log::warn(kLogTarget, "running as root: the browser's sandbox is turned off");
      options.args.push_back("--no-sandbox");
    }
    options.args.push_back("about:blank");
    // Its singleton files go to a temp directory inside the profile.
    if (auto temp = profile->temp_dir()) options.env = {{"TMPDIR", temp->string()}};
    options.end_with_parent = true;
    auto child = process::spawn(exe, options);
    if (!child) return std::unexpected("cannot start " + exe + ": " + std::strerror(child.error()));
    // From here each early return ends the process through the destructor. Plain new is used
    // because the constructor is private, out of reach of make_unique.
    auto browser = std::unique_ptr<LaunchedBrowser>(new LaunchedBrowser(std::move(*profile), std::move(*child)));

    // The browser writes its debugging port and path once it listens.
    auto deadline = std::chrono::steady_clock::now() + wait;
    fs::path port_file = fs::path(profile_path) / "DevToolsActivePort";
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(port_file);
      std::string port_line, path_line;
      // Both lines must be there: the port, then the WebSocket path. A file that is missing or
      // still lacks its second line is simply read anew on the next round.
      if (in && std::getline(in, port_line) && std::getline(in, path_line) && !path_line.empty()) {
        // atoi gives 0 for text that is not a number, and 0 counts as "not ready yet", so the loop
        // goes on instead of returning a browser nobody can reach.
        browser->port_ = static_cast<std::uint16_t>(std::atoi(port_line.c_str()));
        browser->ws_path_ = path_line;
        if (browser->port_ != 0) return browser;
      }
      // Checked on each round so that a browser that dies early is reported with its exit status
      // at once, not after the whole wait. When the check itself gives no answer, the deadline
      // still bounds the loop.
      if (auto st = browser->child_.try_wait(); st && *st)
        return std::unexpected("the browser exited during start-up (" + (*st)->to_string() + ")");
      if (runtime::sleep_for(std::chrono::milliseconds(50), token)) return std::unexpected(std::string(kAbandoned));
    }
    return std::unexpected("the browser did not open its debugging port in time");
  }

  // An abandoned call's browser is killed at once: nothing of it is wanted.
  ~LaunchedBrowser() { child_.terminate(abandoned_ ? std::chrono::milliseconds(0) : std::chrono::seconds(2)); }

  // Only sets a flag; the destructor reads it and gives the process 0 ms instead of 2 s to end by
  // itself.
  void abandon() { abandoned_ = true; }

  std::uint16_t port() const { return port_; }
  const std::string& ws_path() const { return ws_path_; }

 private:
  LaunchedBrowser(BrowserProfile profile, process::Child child)
      : profile_(std::move(profile)), child_(std::move(child)) {}
  BrowserProfile profile_;  // declared first: removed after the browser has ended
  process::Child child_;
  std::uint16_t port_ = 0;
  std::string ws_path_;
  bool abandoned_ = false;
};

// outerHTML of the root element leaves out the doctype, so that is serialized separately and put
// in front. Each half falls back to an empty string, so the expression yields a string even for a
// document that has neither.
constexpr const char* kPageHtml =
    "(document.doctype ? new XMLSerializer().serializeToString(document.doctype) : '') + "
    "(document.documentElement ? document.documentElement.outerHTML : '')";

// Runs an expression in the tab of the given session and accepts nothing but a string result;
// returnByValue asks for the value itself instead of a handle to an object in the page.
std::expected<std::string, std::string> evaluate_string(browser::CdpConnection& cdp, const std::string& session,
                                                        const char* expression) {
  auto r = cdp.call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
  if (!r) return std::unexpected(r.error());
  // A script that throws still makes a successful protocol reply, so this is checked apart from
  // the call's own failure.
  if (r->contains("exceptionDetails")) return std::unexpected("the page's script failed");
  const auto& value = (*r)["result"]["value"];
  if (!value.is_string()) return std::unexpected("the page gave no text");
  return value.get<std::string>();
}

// The one field list serves both the reader of the arguments and the schema shown to the model;
// url is not optional, so the schema lists it as required.
struct BrowseAndExtractParameters {
  std::string url;

  static constexpr json::Form kJsonForm{.name = "BrowseAndExtractParameters"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("url", r.url, about("string", "URL of the webpage to browse"));
  }
};
json::Status read_json(json::Node n, BrowseAndExtractParameters& out) { return json::read_fields(n, out); }

class BrowseAndExtractTool : public llm::Tool {
 public:
  explicit BrowseAndExtractTool(BrowseOptions options) : options_(std::move(options)) {}
  std::string name() const override { return std::string(kBrowseAndExtractName); }
  llm::ToolDefinition definition() const override {
    return {"browse_and_extract",
            "Extract text from a webpage by rendering it in a headless browser. Handles JavaScript and dynamic "
            "content.",
            parameters_schema<BrowseAndExtractParameters>()};
  }
  std::expected<std::string, llm::ToolError> call(std::string_view arguments,
                                                  const runtime::CancellationToken& token) override {
    // Arguments that cannot be read come back as an error of kind json and no browser is started;
    // whatever fails later is of kind call.
    auto params = read_tool_arguments<BrowseAndExtractParameters>(arguments);
    if (!params) return std::unexpected(params.error());
    auto md = browse_and_extract(params->url, options_, token);
    if (!md) return std::unexpected(call_error(md.error()));
    return markdown_result(*md);
  }

 private:
  BrowseOptions options_;
};

}  // namespace

std::string find_browser_executable() {
  if (const char* env = std::getenv("OLV_BROWSER"); env && *env) return env;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // The name decides before the directory: with PATH "/a:/b", google-chrome in /a and chromium in
  // /b, the result is /b/chromium.
  for (const char* name : {"chromium", "chromium-browser", "google-chrome-stable", "google-chrome"}) {
    std::string_view rest = dirs;
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      // An empty entry, as in the middle of "/a::/b", is passed over instead of standing for the
      // current directory.
      if (!dir.empty()) {
        fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
      }
      // Tested after the lookup, because without a colon substr has taken the whole rest and that
      // last directory must still be tried.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return {};
}

std::expected<std::string, std::string> browse_and_extract(std::string_view text, const BrowseOptions& options,
                                                           const runtime::CancellationToken& token) {
  log::debug(kLogTarget, "Starting headless browser for: {}", text);
  auto u = url::parse(text);
  if (!u) return std::unexpected("Invalid URL");
  // Turned down before a browser is started, so an address such as a file: one costs no process.
  if (u->scheme() != "http" && u->scheme() != "https") return std::unexpected("URL must use HTTP or HTTPS scheme");

  // The locals below are destroyed in reverse order: the tab is closed while the connection is
  // open, the connection goes next, then the token is looked at, and last the browser ends. Moving
  // a declaration breaks that chain.
  auto browser = LaunchedBrowser::launch(options.idle_timeout, token);
  if (!browser) return std::unexpected("Failed to launch browser: " + browser.error());
  // Whatever step the token finds the call in ends, and the browser with it.
  struct AbandonOnCancel {
    LaunchedBrowser& browser;
    const runtime::CancellationToken& token;
    ~AbandonOnCancel() {
      if (token.is_cancelled()) browser.abandon();
    }
  } abandon_on_cancel{**browser, token};
  auto cdp = browser::CdpConnection::open("127.0.0.1", (*browser)->port(), (*browser)->ws_path(), options.idle_timeout,
                                          llm::cancel_check(token));
  if (!cdp) return std::unexpected("Failed to launch browser: " + cdp.error());

  // The tab starts blank so that the real address is loaded through the attached session, where a
  // navigation error can be seen. With flatten, later calls share this connection and name the
  // session they mean.
  auto target = cdp->call("Target.createTarget", {{"url", "about:blank"}});
  if (!target) return std::unexpected("Failed to create tab: " + target.error());
  std::string target_id = (*target).value("targetId", "");
  auto attached = cdp->call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}});
  if (!attached) return std::unexpected("Failed to create tab: " + attached.error());
  std::string session = (*attached).value("sessionId", "");
  struct CloseTab {
    browser::CdpConnection& cdp;
    std::string id;
    const runtime::CancellationToken& token;
    ~CloseTab() {
      // A cancelled call skips this, as its browser is about to be killed anyway; otherwise the
      // result is ignored, since the browser ends right after.
      if (!token.is_cancelled()) (void)cdp.call("Target.closeTarget", {{"targetId", id}});
    }
  } close_tab{*cdp, target_id, token};

  auto nav = cdp->call("Page.navigate", {{"url", std::string(text)}}, session);
  if (!nav) return std::unexpected("Navigation failed: " + nav.error());
  // Page.navigate can succeed as a call while the load failed, for instance on an unknown host;
  // the reason then stands in errorText.
  if (auto err = nav->value("errorText", ""); !err.empty()) return std::unexpected("Navigation failed: " + err);

  auto deadline = std::chrono::steady_clock::now() + options.page_load_timeout;
  for (;;) {
    // A failed evaluation does not end the wait; it is treated like a page still loading and asked
    // again until the deadline.
    auto state = evaluate_string(*cdp, session, "document.readyState");
    if (state && *state == "complete") break;
    if (token.is_cancelled()) return std::unexpected("Timeout waiting for page load: " + std::string(kAbandoned));
    // Gives up when the next poll would fall past the deadline: with 20000 ms and a 100 ms
    // interval, a check at 19950 ms already fails. The message shows whole seconds, so 1500 ms
    // reads as "1 s".
    if (std::chrono::steady_clock::now() + options.poll_interval > deadline)
      return std::unexpected("Timeout waiting for page load: the page did not finish loading within " +
                             std::to_string(options.page_load_timeout.count() / 1000) + " s");
    if (runtime::sleep_for(options.poll_interval, token))
      return std::unexpected("Timeout waiting for page load: " + std::string(kAbandoned));
  }
  auto html = evaluate_string(*cdp, session, kPageHtml);
  if (!html) return std::unexpected("Failed to get page content: " + html.error());
  return vector_db::document_conversion::extract_text_from_html(*html, options.convert_html);
}

std::shared_ptr<llm::Tool> make_browse_and_extract_tool(BrowseOptions options) {
  return std::make_shared<BrowseAndExtractTool>(std::move(options));
}

}  // namespace olv::model_engine::model_tools
