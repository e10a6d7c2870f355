#pragma once

#include "platform/shell/plugin.h"

namespace olv::shell {

// "process": exit {code?} ends the application with the code; restart ends it
// and starts the executable again with the same arguments.
class ProcessPlugin final : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool invoke(App& app, const std::string& command, Invocation call, Reply reply) override;
};

}  // namespace olv::shell
