#pragma once

// Running an extension's native program once: one JSON request on its
// standard input, one JSON reply on its standard output.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/json/node.h"
#include "src/extensions/manifest.h"
#include "src/extensions/native_target.h"

namespace olv::extensions {

// The canonical program path, which must be a file inside the canonical
// extension folder.
std::expected<std::filesystem::path, std::string> resolve_native_binary_path(const std::filesystem::path& folder,
                                                                             const std::string& binary_path);

// What one call may take. A flooding program is still read to its end (so
// it never blocks), but only this much of its output is kept and logged.
struct NativeLimits {
  std::chrono::milliseconds time{60'000};  // writing the request; then again from the close of its input
  std::size_t stdout_kept = std::size_t{64} << 20;
  std::size_t stderr_kept = std::size_t{1} << 20;
  std::size_t lines_logged = std::size_t{1} << 20;  // per stream
};

using NativeResult = std::expected<json::Value, std::string>;
using NativeDone = std::move_only_function<void(NativeResult)>;

// Starts the program with the binary's args in the extension folder, writes
// the request while collecting its output, waits at most the time limit,
// logs the run and its output lines, and interprets the reply. The program
// runs contained: when it ends, or at the time limit, whatever it started
// is killed with it, even what left its group or session.
//
// The program starts now, outside NativeSlots. The call holds this thread
// only for its program's first moments: `done` gets the result on this
// thread when the program has ended by then or the call fails before its
// program starts, else on a task of the shared runtime.
void start_native_invocation(const std::string& extension_id, const std::filesystem::path& folder,
                             const ExtensionNativeBinary& binary, const std::string& function, json::Value args,
                             const NativeLimits& limits, NativeDone done);

// The same, waiting for the result.
NativeResult invoke_native_binary(const std::string& extension_id, const std::filesystem::path& folder,
                                  const ExtensionNativeBinary& binary, const std::string& function, json::Value args,
                                  const NativeLimits& limits = {});

// What a call that got its slot runs: the extension's folder and binary as
// they are when its turn comes, or why it no longer may run.
using NativeRecheck = std::move_only_function<std::expected<NativeTarget, std::string>()>;

// A call of an extension's page: it waits for a slot of NativeSlots::shared()
// holding no thread; when its turn comes `recheck` says what runs, and the
// program runs as start_native_invocation's does. A refusal of the slots
// reaches `done` on the thread that refused (this one, or the one that
// closed the extension), a failed `recheck` where the turn came.
void start_native_call(const std::string& extension_id, const std::string& function, json::Value args,
                       NativeRecheck recheck, NativeDone done);

}  // namespace olv::extensions
