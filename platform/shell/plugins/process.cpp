/*
 * Ends or restarts the application on command, resolving the reply before the app is told to stop;
 * an exit code that is missing or not an integer, such as "2", becomes 0.
 */
#include "platform/shell/plugins/process.h"

#include "platform/shell/app.h"

namespace olv::shell {

bool ProcessPlugin::invoke(App& app, const std::string& command, Invocation call, Reply reply) {
  if (command == "exit") {
    int code = 0;
    if (call.args.is_object())
      if (auto it = call.args.find("code"); it != call.args.end() && it->is_number_integer()) code = it->get<int>();
    reply.resolve(nullptr);
    app.exit(code);
    return true;
  }
  if (command == "restart") {
    reply.resolve(nullptr);
    app.restart();
    return true;
  }
  return false;
}

}  // namespace olv::shell
