#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/shell/access_list.h"
#include "platform/shell/plugin.h"

namespace olv::shell {

// Hands addresses and files to the desktop.
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  virtual std::expected<void, std::string> reveal(const std::string& path) = 0;
};

// The desktop's default handlers (GIO).
std::shared_ptr<UrlLauncher> system_url_launcher();

// The opener's rule: a URL opens when no deny pattern and at least one allow
// pattern of `scope` matches it ({"url": glob} values, whole text,
// case-sensitive). A request naming an application to open with is refused.
// Refusal: "Not allowed to open url <url>".
std::expected<void, std::string> check_open_url(const std::string& url, bool names_application,
                                                const ScopeLists* scope);

// Whether a link click goes to the opener instead of the webview: a click
// meant for a new window (target "_blank") with the primary button and
// without Alt/Super/Meta, or any click with Control or Shift held, on an
// http, https, mailto or tel address. `modifiers` is a GdkModifierType mask.
bool link_goes_to_opener(bool new_window, unsigned button, unsigned modifiers, const std::string& url);

// "opener": open_url {url, with?} and reveal_item_in_dir {path | paths}; also
// sends link clicks meant for a new window (target "_blank" with the primary
// button, or any link with Control or Shift) to open_url's rule instead of
// following them in the webview.
class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(std::shared_ptr<UrlLauncher> launcher = system_url_launcher());
  std::string name() const override { return "opener"; }
  bool invoke(App& app, const std::string& command, Invocation call, Reply reply) override;
  void window_created(App& app, Window& window) override;

  std::expected<void, std::string> open_url(App& app, const std::string& url, bool names_application);

 private:
  std::shared_ptr<UrlLauncher> launcher_;
};

}  // namespace olv::shell
