#pragma once

#include <functional>
#include <string>

#include "platform/shell/asset_table.h"
#include "platform/shell/ipc.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace olv::shell {

inline constexpr char kSchemeName[] = "app";

// What the "app" scheme needs from the application.
class SchemeHost {
 public:
  virtual ~SchemeHost() = default;
  virtual const AssetTable& assets() const = 0;
  virtual std::string window_label(WebKitWebView* view) const = 0;
  // Gate and route one call; runs on the main thread.
  virtual void dispatch(Invocation call, Reply reply) = 0;
  // A function that runs a task on the main thread from any thread, usable
  // after the host is gone (it then refuses the task and returns false).
  virtual std::function<bool(std::function<void()>)> main_thread_poster() = 0;
};

// Serves the embedded interface at app://localhost/... and the command bridge
// at app://ipc/<command> (POST; 200 with the JSON answer, 400 with the JSON
// error) for every webview of `context`.
void register_scheme(WebKitWebContext* context, SchemeHost* host);

// "app" for "app://localhost"; lower-cased, empty when there is no scheme.
std::string scheme_of(std::string_view url);

}  // namespace olv::shell
