#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/access_list.h"
#include "platform/shell/asset_table.h"
#include "platform/shell/ipc.h"
#include "platform/shell/plugin.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace olv::shell {

// The scheme that serves the embedded interface ("app://localhost/...") and
// the command bridge ("app://ipc/<command>").
inline constexpr std::string_view kPageOrigin = "app://localhost";

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// What the shell keeps for the life of the process.
struct Context {
  AppIdentity identity;
  AccessList access;
  AssetTable assets;
  nlohmann::json plugin_config = nlohmann::json::object();  // by plug-in name
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind;
  std::optional<int> code;  // ExitRequested: the code asked for, if any
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url = "index.html";  // relative: a page of the embedded interface
  int width = 1024;
  int height = 768;
  bool maximized = false;
  bool visible = true;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Main thread only. Brings a visible, not minimised window to the front;
  // leaves a hidden or minimised one as it is.
  virtual void set_focus() = 0;
  virtual void show() = 0;
  virtual void close() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  // Main thread only.
  virtual void evaluate_script(const std::string& script) = 0;
  virtual GtkWindow* native_window() = 0;
  virtual WebKitWebView* webview() = 0;
};

// Values registered under their type; a second value of a type is refused.
class StateRegistry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return values_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

class App {
 public:
  using SetupHook = std::function<std::expected<void, std::string>(App&)>;
  using RunEventHandler = std::function<void(App&, const RunEvent&)>;

  virtual ~App() = default;

  virtual const Context& context() const = 0;
  virtual const StateRegistry& state() const = 0;

  // Main thread only.
  virtual std::expected<Window*, std::string> create_window(const WindowOptions& options) = 0;
  virtual Window* window(std::string_view label) = 0;

  // Any thread: runs `task` on the main thread. False when it cannot be posted
  // (the application has ended).
  virtual bool post(std::function<void(App&)> task) = 0;
  // The same as post, as a function that may outlive the application (it then
  // refuses tasks): for threads that may still run when the application ends.
  using Poster = std::function<bool(std::function<void(App&)>)>;
  virtual Poster poster() = 0;
  // Any thread: delivers a named event to the listeners of every window (or of
  // one window), on the main thread.
  virtual void emit(std::string event, nlohmann::json payload) = 0;
  virtual void emit_to(std::string label, std::string event, nlohmann::json payload) = 0;
  // Any thread: ends the event loop with `code`; a restart then starts the
  // executable again with the same arguments.
  virtual void exit(int code) = 0;
  virtual void restart() = 0;

  // Main thread: runs the event loop until the application ends. Ready runs
  // the setup hook first; a setup failure writes "Failed to setup app: <text>"
  // to standard error and gives 101 without an exit event. Exit is delivered
  // exactly once. Returns the exit status (a restart does not return).
  virtual int run(RunEventHandler on_event) = 0;
};

class Builder {
 public:
  Builder();
  Builder& plugin(std::shared_ptr<Plugin> plugin);
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return state_.manage(std::move(value));
  }
  Builder& setup(App::SetupHook hook);
  Builder& invoke_handler(std::shared_ptr<InvokeHandler> handler);

  // Initialises GTK and the webview runtime, then the plug-ins in the order
  // they were registered. Fails when there is no display or a plug-in fails.
  std::expected<std::unique_ptr<App>, std::string> build(Context context);

 private:
  std::vector<std::shared_ptr<Plugin>> plugins_;
  StateRegistry state_;
  App::SetupHook setup_;
  std::shared_ptr<InvokeHandler> handler_;
};

}  // namespace olv::shell
