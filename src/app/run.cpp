/*
 * Assembles the windowed program and runs it to its end. The state comes first, then the command
 * table and the dispatcher over both, then the window shell, whose command calls reach the
 * dispatcher through CommandHandler. ShellHost is made before the application exists and attached
 * to it once it is built. A failure on the way ends the process through stop; after the event
 * loop, end_core gives running commands a bounded time.
 */
#include "src/app/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/json/write.h"
#include "platform/log/log.h"
#include "platform/shell/plugins/dialog.h"
#include "platform/shell/plugins/opener.h"
#include "platform/shell/plugins/process.h"
#include "platform/shell/single_instance.h"
#include "platform/shell/stack_thread.h"
#include "platform/shell/updater/http_transport.h"
#include "platform/shell/updater/updater_plugin.h"
#include "src/app/app_state.h"
#include "src/app/bindings.h"
#include "src/app/context.h"
#include "src/app/core_end.h"
#include "src/app/setup.h"
#include "src/app/shell_host.h"
#include "src/command_bindings/dispatcher.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/extensions/extension_manager.h"
#include "src/model_engine/model_engine.h"
#include "src/state/app_info.h"
#include "src/vector_db/vector_db.h"

namespace olv::app {

namespace {

constexpr int kStartupFailure = 101;

// Ends start-up at once, before anything else can run.
[[noreturn]] void stop(const std::string& text) {
  // Both streams are flushed by hand because _Exit runs no exit handlers or static destructors and
  // need not flush them.
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(kStartupFailure);
}

// The window shell's side of a command call.
class CommandHandler final : public shell::InvokeHandler {
 public:
  explicit CommandHandler(std::shared_ptr<const command_bindings::Dispatcher> dispatcher)
      : dispatcher_(std::move(dispatcher)) {}

  // Returns dispatch's own result; HeadlessCore::send reads false from it as a name that no
  // command has. The answer arrives through the callback, which holds its own copy of reply
  // because it may run after this method has returned.
  bool handle(shell::Invocation call, shell::Reply reply) override {
    command_bindings::Call c{std::move(call.command), std::move(call.args), std::move(call.raw),
                             std::move(call.origin.window)};
    // Copied before c is moved away, since the callback still needs the name for its log line.
    std::string name = c.command;
    return dispatcher_->dispatch(std::move(c), [reply, name = std::move(name)](command_bindings::Answer answer) {
      // Which call ended how, never with its values: they may hold user content.
      log::debug("ipc", "{} {}", name, answer ? "resolved" : "rejected");
      if (answer) {
        reply.resolve_text(json::dump(*answer));
      } else {
        reply.reject_text(json::dump(answer.error()));
      }
    });
  }

 private:
  std::shared_ptr<const command_bindings::Dispatcher> dispatcher_;
};

// The label is the key by which focus_existing_main_window finds this window, so the two must stay
// the same.
std::expected<void, std::string> build_main_window(shell::App& app) {
  auto window = app.create_window({.label = "main",
                                   .title = std::string(state::kProductName),
                                   .url = "index.html",
                                   .maximized = true,
                                   .visible = true});
  if (!window) return std::unexpected(window.error());
  return {};
}

}  // namespace

// Acts on the Exit event alone, and flushes at once so that the line is out before the process
// ends.
void run_event_handler(shell::App&, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::Exit) return;
  std::fputs("Exit\n", stdout);
  std::fflush(stdout);
}

void focus_existing_main_window(shell::App& app, const std::vector<std::string>&, const std::string&) {
  // A launch that arrives before setup has built the window finds none and
  // changes nothing.
  (void)app.post([](shell::App& a) {
    if (auto* window = a.window("main")) window->set_focus();
  });
}

int run() {
  // 1. Logging to standard output.
  log::init();

  // 2. The shared state slots.
  const state::AppState state = make_app_state(startup_services().document_services());

  // 3. The command table.
  auto table = command_bindings::builder();
  if (!table) stop(table.error());
  auto host = std::make_shared<ShellHost>();
  // The dispatcher gets a copy of the state. The model engine and extension registry in it are
  // shared pointers, so the copies here, in the shell and in the setup step refer to the same
  // objects.
  auto dispatcher = std::make_shared<const command_bindings::Dispatcher>(std::move(*table), state, host);

  // 4. The window shell.
  shell::Builder builder;
  builder.plugin(std::make_shared<shell::OpenerPlugin>())
      .plugin(std::make_shared<shell::DialogPlugin>())
      .plugin(std::make_shared<shell::ProcessPlugin>());
  builder.manage(state.vector_db);
  builder.manage(state.app_db);
  builder.manage(state.dashboard_client);
  builder.manage(state.model_engine);
  builder.manage(state.extension_manager);
  // host and state are captured by value, so the callback does not depend on this function's
  // locals.
  builder.setup([host, state](shell::App& app) -> std::expected<void, std::string> {
    SetupEnv env{host,
                 state.extension_manager,
                 state.app_db,
                 state.vector_db,
                 startup_services(),
                 [&app] { return build_main_window(app); },
                 state.model_engine,
                 state.document_services};
    auto done = run_setup(env);
    if (!done) {
      // An error marked stop ends the process here with status 101; any other goes back to the
      // shell as a failed setup. HeadlessCore::start makes the same distinction by adding a prefix
      // to the second kind.
      if (done.error().stop) stop(done.error().text);
      return std::unexpected(done.error().text);
    }
    return {};
  });
  builder.plugin(std::make_shared<shell::SingleInstancePlugin>(
      std::string(state::kIdentifier),
      [](shell::App& app, std::vector<std::string> args, std::string cwd) { focus_existing_main_window(app, args, cwd); }));
  builder.plugin(std::make_shared<shell::UpdaterPlugin>(shell::http_update_transport(), nullptr));
  builder.invoke_handler(std::make_shared<CommandHandler>(dispatcher));

  // 5. The application context, on a thread with a large stack.
  using ContextResult = std::expected<shell::Context, std::string>;
  auto context = shell::run_with_stack<ContextResult>(shell::kContextStackBytes,
                                                      std::function<ContextResult()>(generated_context));
  // The result is nested: the outer layer tells whether run_with_stack delivered anything, the
  // inner one whether generated_context succeeded. Both are checked before the context is moved
  // out with two dereferences.
  if (!context) stop(context.error());
  if (!*context) stop("the generated application context failed during creation: " + context->error());

  // 6. The application; a second launch ends here.
  auto app = builder.build(std::move(**context));
  if (!app) stop("error while running application: " + app.error());
  // Has to come before the event loop, as the host was created without an application to act on.
  host->attach(app->get());

  // 7. The event loop, for the rest of the process; then the end of the core.
  const int status = (*app)->run(run_event_handler);
  // Tasks may still be running when the loop returns. With the default bound this waits up to 5000
  // ms, and main then ends the process with status.
  end_core(*dispatcher);
  return status;
}

}  // namespace olv::app
