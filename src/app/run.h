#pragma once

#include <string>
#include <vector>

#include "platform/shell/app.h"

namespace olv::app {

// The whole program: logging, the shared state slots, the command table, the
// window shell with its plug-ins and the setup step, then the event loop.
// Returns the process's exit status (101 when start-up fails).
int run();

// The event-loop callback: writes "Exit" when the application ends.
void run_event_handler(shell::App& app, const shell::RunEvent& event);

// A later launch of the program reached this instance: the window "main"
// takes the focus. Both of the launch's values are ignored.
void focus_existing_main_window(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace olv::app
