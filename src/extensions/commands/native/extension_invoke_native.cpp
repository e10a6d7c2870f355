#include <fmt/format.h>

#include "platform/json/write.h"
#include "src/extensions/commands.h"
#include "src/extensions/extension_manager.h"
#include "src/extensions/native_assets.h"
#include "src/extensions/native_runner.h"

namespace olv::extensions::commands {

Answer extension_invoke_native(CommandContext& ctx, const Args& args) {
  const auto id = args.get<std::string>("extensionId");
  const auto function = args.get<std::string>("functionName");
  // A copy: no program runs with the registry held.
  LoadedExtension extension;
  {
    auto manager = ctx.state.extension_manager->read();
    auto it = manager->extensions.find(id);
    if (it == manager->extensions.end()) return command_bindings::fail("extension not found: " + id);
    extension = it->second;
  }
  const ExtensionManifest& manifest = extension.manifest;
  if (!manifest.has_permission(kNativeCodePermission)) {
    return command_bindings::fail(
        fmt::format("extension '{}' does not have '{}' permission", id, kNativeCodePermission));
  }
  if (!manifest.native) return command_bindings::fail("native configuration is missing in extension manifest");
  auto binary = pick_native_binary(manifest.native->binaries, function);
  if (!binary) return command_bindings::fail(fmt::format("native function '{}' is not available for this platform", function));
  if (binary->protocol != default_native_protocol()) {
    return command_bindings::fail(
        fmt::format("unsupported native protocol '{}'; expected '{}'", binary->protocol, default_native_protocol()));
  }
  // The program runs while this task is gone: the answer follows its end.
  auto answer = [](NativeResult result) -> Answer {
    if (!result) return command_bindings::fail(std::move(result.error()));
    return json::to_ordered(*result);
  };
  command_bindings::Responder respond = ctx.answer_later ? ctx.answer_later() : nullptr;
  if (!respond) return answer(invoke_native_binary(id, extension.installed_path, *binary, function, args.get<json::Value>("args")));
  start_native_invocation(id, extension.installed_path, *binary, function, args.get<json::Value>("args"), {},
                          [respond = std::move(respond), answer](NativeResult result) mutable {
                            respond(answer(std::move(result)));
                          });
  return command_bindings::nothing();
}

}  // namespace olv::extensions::commands
