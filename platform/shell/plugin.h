#pragma once

#include <expected>
#include <string>

#include "platform/shell/ipc.h"

namespace olv::shell {

class App;
class Window;

// A plug-in serves the commands "plugin:<name>|<command>" that pass the gate.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs while the application is built, in registration order, before any
  // window exists. An error stops start-up.
  virtual std::expected<void, std::string> initialize(App&) { return {}; }
  // False when the plug-in has no such command.
  virtual bool invoke(App&, const std::string& command, Invocation call, Reply reply) { return false; }
  // Called on the main thread for every new window, after its page is set.
  virtual void window_created(App&, Window&) {}
  // Called on the main thread after the exit event, before a restart.
  virtual void shutdown(App&) {}
};

}  // namespace olv::shell
