#pragma once

#include "platform/shell/plugin.h"

namespace olv::shell {

// "dialog": message {message, title?, kind?, buttons?} answers true for
// OK/Yes and false otherwise (ask and confirm dialogs travel as message too);
// open {title?, defaultPath?, directory?, multiple?, filters?} answers a path,
// a list of paths, or null when cancelled; save {title?, defaultPath?,
// filters?} answers a path or null. Dialogs are modal to the calling window
// and never block the event loop.
class DialogPlugin final : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  bool invoke(App& app, const std::string& command, Invocation call, Reply reply) override;
};

}  // namespace olv::shell
