#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Main thread: the same open dialog for the core's own use, modal to
// `window` (when it exists), with filters of a name and extensions. `done`
// gets the chosen paths' bytes, or none when the user cancelled.
struct FilePickRequest {
  std::string window;
  bool multiple = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};
void pick_files(App& app, const FilePickRequest& request,
                std::function<void(std::optional<std::vector<std::string>>)> done);

}  // namespace olv::shell
