#include <future>

#include "platform/json/write.h"
#include "src/extensions/commands.h"
#include "src/extensions/native_runner.h"
#include "src/extensions/native_target.h"

namespace olv::extensions::commands {

Answer extension_invoke_native(CommandContext& ctx, const Args& args) {
  const auto id = args.get<std::string>("extensionId");
  const auto function = args.get<std::string>("functionName");
  // Checked now, and again when the call's turn to start comes: by then the
  // extension may have lost the permission, or be uninstalled or replaced.
  auto accepted = native_target(*ctx.state.extension_manager->read(), id, function);
  if (!accepted) return command_bindings::fail(std::move(accepted.error()));
  auto recheck = [manager = ctx.state.extension_manager, id, function, installation = accepted->installation] {
    return native_target(*manager->read(), id, function, installation);
  };
  // The program runs while this task is gone: the answer follows its end.
  auto answer = [](NativeResult result) -> Answer {
    if (!result) return command_bindings::fail(std::move(result.error()));
    return json::to_ordered(*result);
  };
  command_bindings::Responder respond = ctx.answer_later ? ctx.answer_later() : nullptr;
  if (!respond) {
    std::promise<NativeResult> answered;
    auto result = answered.get_future();
    start_native_call(id, function, args.get<json::Value>("args"), std::move(recheck),
                      [&answered](NativeResult r) { answered.set_value(std::move(r)); });
    return answer(result.get());
  }
  start_native_call(id, function, args.get<json::Value>("args"), std::move(recheck),
                    [respond = std::move(respond), answer](NativeResult result) mutable {
                      respond(answer(std::move(result)));
                    });
  return command_bindings::nothing();
}

}  // namespace olv::extensions::commands
