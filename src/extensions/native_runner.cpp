/*
 * Runs a native program for one call and turns its exit, output and JSON reply into a value or an
 * error text. start_native_call waits for a slot, asks recheck what to run and hands over to
 * start_native_invocation, which resolves the path, builds the request and starts the process.
 * When the process ends, conclude logs the run and derives the answer. invoke_native_binary takes
 * no slot and blocks its thread until that answer arrives. The state of a call lives in a shared
 * object that the completion callback keeps alive.
 */
#include "src/extensions/native_runner.h"

#include <cstdio>
#include <cstring>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "platform/http/body_limit.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "platform/log/log.h"
#include "platform/process/run.h"
#include "platform/url/utf8.h"
#include "src/extensions/file_io.h"
#include "src/extensions/native_slots.h"
#include "src/logstore/logstore.h"

namespace olv::extensions {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "extensions::native";

// Borrows its three members by reference, so it must not outlive the NativeCall it was made from.
struct RunIds {
  const std::string& extension_id;
  const ExtensionNativeBinary& binary;
  const std::string& function;
};

void log_native_invocation_event(const RunIds& ids, const std::string& message, json::Value metadata) {
  log::info(kLog, "{} extension_id={} binary_id={} function={}", message, ids.extension_id, ids.binary.id, ids.function);
  // Keys are set by name below, which needs an object; other metadata is discarded. The four
  // identity keys overwrite entries of the same name.
  if (!metadata.is_object()) metadata = json::Value::object();
  metadata["side"] = "native-host";
  metadata["extensionId"] = ids.extension_id;
  metadata["nativeBinaryId"] = ids.binary.id;
  metadata["function"] = ids.function;
  logstore::LOGSTORE()->add(message, std::move(metadata));
}

// Invalid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length, and 0 marks a byte that cannot start one. For the
    // bytes C3 28 the length is 2, but 28 is no continuation byte, so C3 becomes U+FFFD and 28 is
    // then read on its own as "(".
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the input fails here, before the loop below could read past
    // it.
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips only the bad byte, so that a valid character right after it is kept.
      ++i;
    }
  }
  return out;
}

// Logs the program's lines from at most `cap` bytes of `bytes` (whole lines
// where one ends within it); what the program wrote past that, with the
// `dropped` bytes that were never kept, gets one note.
void log_native_process_output(const RunIds& ids, std::string_view stream, std::string_view bytes,
                               std::uint64_t dropped, bool success, std::size_t cap) {
  // With a cap of 10 and the 13 bytes "abcd\nefghijkl", the first 10 bytes are cut back to
  // "abcd\n", which leaves 8 bytes unlogged. A head without a line end is logged as cut, since
  // there is no whole line to fall back to.
  std::string_view head = bytes.substr(0, cap);
  if (head.size() < bytes.size()) {
    if (auto last = head.rfind('\n'); last != std::string_view::npos) head = head.substr(0, last + 1);
  }
  const std::string text = lossy_utf8(head);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // For a last line without a line end this lands past the text, which ends the loop.
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // Drops lines made up only of white space; other lines keep their indentation.
    line = std::string(url::trim_white_space(line)).empty() ? std::string() : line;
    if (line.empty()) continue;
    std::fprintf(stderr, "[extension-native:%s:%s:%s:%.*s] %s\n", ids.extension_id.c_str(), ids.binary.id.c_str(),
                 ids.function.c_str(), static_cast<int>(stream.size()), stream.data(), line.c_str());
    if (success) {
      log::info(kLog, "native process output extension_id={} binary_id={} stream={}", ids.extension_id, ids.binary.id, stream);
    } else {
      log::error(kLog, "native process output extension_id={} binary_id={} stream={}", ids.extension_id, ids.binary.id, stream);
    }
    json::Value metadata = {{"side", "native"},
                            {"extensionId", ids.extension_id},
                            {"nativeBinaryId", ids.binary.id},
                            {"function", ids.function},
                            {"stream", stream},
                            {"success", success}};
    logstore::LOGSTORE()->add(line, std::move(metadata));
  }
  // Counts raw bytes, not the repaired text. In the example above, with 100 bytes already dropped,
  // the note says 108.
  const std::uint64_t unlogged = dropped + (bytes.size() - head.size());
  if (unlogged > 0) {
    log::warn(kLog, "native process output truncated extension_id={} binary_id={} stream={} dropped_bytes={}",
              ids.extension_id, ids.binary.id, stream, unlogged);
    log_native_invocation_event(ids, "native process output truncated",
                                {{"stream", stream}, {"droppedBytes", unlogged}, {"success", success}});
  }
}

}  // namespace

// Checks existence first, so that a missing program gets its own message instead of a
// canonicalization error. Both paths are made canonical before they are compared, so links and
// ".." are resolved by then.
std::expected<fs::path, std::string> resolve_native_binary_path(const fs::path& folder, const std::string& binary_path) {
  const fs::path joined = folder / binary_path;
  if (!file_io::metadata(joined, true)) return std::unexpected(fmt::format("native binary does not exist: {}", joined.string()));
  auto root = file_io::canonical(folder);
  if (!root) return std::unexpected(fmt::format("canonicalize root failed: {}", root.error()));
  auto program = file_io::canonical(joined);
  if (!program) return std::unexpected(fmt::format("canonicalize binary failed: {}", program.error()));
  auto p = program->begin();
  // Compares whole path components, not characters: a program under /x/ext2 is refused for the
  // root /x/ext, although its text starts the same.
  for (auto r = root->begin(); r != root->end(); ++r, ++p) {
    if (p == program->end() || *p != *r) return std::unexpected("native binary path traversal blocked");
  }
  // A path that resolves to the folder itself passes the comparison above and is turned down here.
  auto st = file_io::metadata(*program, true);
  if (!st || !file_io::is_regular(*st)) {
    return std::unexpected(fmt::format("native binary path is not a file: {}", program->string()));
  }
  return *program;
}

namespace {

// One call from its start to its answer.
struct NativeCall {
  // These are owned copies, because the program can end after start_native_invocation has returned
  // and its reference arguments are gone.
  std::string extension_id;
  ExtensionNativeBinary binary;
  std::string function;
  NativeLimits limits;
  fs::path program;
  NativeDone done;

  RunIds ids() const { return {extension_id, binary, function}; }
};

// The call's answer from how its program ran, with the run logged.
NativeResult conclude(const NativeCall& call, std::expected<process::RunOutput, process::RunError> ran) {
  const RunIds ids = call.ids();
  const auto& binary = call.binary;
  const auto& limits = call.limits;
  if (!ran) {
    // The code is read as an errno value by strerror, and the failed step picks the message around
    // it.
    const int code = ran.error().code;
    switch (ran.error().step) {
      case process::RunError::Step::start:
        return std::unexpected(fmt::format("failed to spawn native binary '{}' at '{}': {}", binary.id,
                                           call.program.string(), std::strerror(code)));
      case process::RunError::Step::write:
        return std::unexpected(
            fmt::format("failed writing request to native binary '{}': {}", binary.id, std::strerror(code)));
      case process::RunError::Step::wait:
        return std::unexpected(fmt::format("native process failed: {}", std::strerror(code)));
    }
  }
  // A run that hit the time limit is answered here, before its exit status or any output it had
  // written is looked at.
  if (ran->timed_out) {
    log::warn(kLog, "native process killed at the time limit extension_id={} binary_id={} function={}",
              call.extension_id, binary.id, call.function);
    return std::unexpected(fmt::format("native function '{}' timed out after 60 seconds", call.function));
  }
  const std::string& out = ran->out;
  const std::string& err = ran->err;
  const process::ExitStatus status = ran->status;
  const bool success = status.success();
  log_native_invocation_event(ids, "native process invocation completed",
                              {{"status", status.to_string()}, {"success", success}});
  // Standard error is logged for successful runs too. Standard output is logged only on the
  // failing paths below, because otherwise it is the reply itself.
  log_native_process_output(ids, "stderr", err, ran->err_dropped, success, limits.lines_logged);
  if (!success) {
    log_native_process_output(ids, "stdout", out, ran->out_dropped, false, limits.lines_logged);
    // The log keeps the program's lines; the error carries only their start.
    const std::string text = http::peer_error_text(url::trim_white_space(lossy_utf8(err)));
    // Without any error text the message ends at the status, with no dangling colon.
    if (text.empty()) return std::unexpected(fmt::format("native process exited with status {}", status.to_string()));
    return std::unexpected(fmt::format("native process exited with status {}: {}", status.to_string(), text));
  }
  // Cut at the cap, the output is no reply at all, and quoting it would
  // make an error of the cap's size.
  if (ran->out_dropped > 0) {
    // The exit status was a success here, yet false is passed so that the lines are logged as
    // errors, as the call fails.
    log_native_process_output(ids, "stdout", out, ran->out_dropped, false, limits.lines_logged);
    return std::unexpected(fmt::format("native response is larger than the {} limit: the program wrote {} bytes",
                                       http::size_text(limits.stdout_kept), out.size() + ran->out_dropped));
  }
  auto reply = json::parse(out);
  if (!reply) {
    log_native_process_output(ids, "stdout", out, ran->out_dropped, false, limits.lines_logged);
    return std::unexpected(fmt::format("native response is not valid JSON ({}): {}", reply.error().message(),
                                       http::peer_error_text(url::trim_white_space(lossy_utf8(out)))));
  }
  // An object with a boolean "ok" is an envelope: {"ok":true,"result":5} gives 5, {"ok":true}
  // gives null, and {"ok":false,"error":"no file"} fails with "no file". Any other valid JSON,
  // even {"ok":"yes"}, is returned whole as the result.
  if (reply->is_object()) {
    auto ok = reply->find("ok");
    if (ok != reply->end() && ok->is_boolean()) {
      if (ok->get<bool>()) {
        auto result = reply->find("result");
        return result == reply->end() ? json::Value(nullptr) : *result;
      }
      auto error = reply->find("error");
      if (error != reply->end() && error->is_string()) return std::unexpected(error->get<std::string>());
      return std::unexpected("native function returned an unknown error");
    }
  }
  return std::move(*reply);
}

}  // namespace

void start_native_invocation(const std::string& extension_id, const fs::path& folder,
                             const ExtensionNativeBinary& binary, const std::string& function, json::Value args,
                             const NativeLimits& limits, NativeDone done) {
  // Resolved before anything is logged or started, so a bad path is answered on this thread
  // without a "started" event.
  auto program = resolve_native_binary_path(folder, binary.path);
  if (!program) return done(std::unexpected(program.error()));
  // done is moved into the call here, so every later answer has to go through call->done.
  auto call = std::make_shared<NativeCall>(NativeCall{extension_id, binary, function, limits, *program, std::move(done)});
  log_native_invocation_event(call->ids(), "native process invocation started",
                              {{"binaryPath", program->string()}, {"extensionRoot", folder.string()}});

  process::RunLimits run_limits;
  try {
    // Keys in alphabetical order, compact, no line end.
    json::Value body = {{"args", std::move(args)}, {"function", function}, {"protocol", "stdio-json-v1"}};
    // For the function "scan" with args {"n":1} the program reads
    // {"args":{"n":1},"function":"scan","protocol":"stdio-json-v1"}. An exception from building or
    // dumping the request is turned into an answer, since otherwise done would not be called.
    run_limits.input = json::dump(body);
  } catch (const std::exception& e) {
    return call->done(std::unexpected(fmt::format("failed to serialize native request: {}", e.what())));
  }
  run_limits.limit = limits.time;
  // Output past this cap is only counted, in out_dropped, and conclude refuses a reply for which
  // that count is not zero.
  run_limits.out_cap = limits.stdout_kept;
  run_limits.err_cap = limits.stderr_kept;

  process::SpawnOptions options;
  options.args = binary.args;
  options.cwd = folder;
  options.in = process::Stdio::pipe;
  // Whatever the program starts ends with it, even what left its group.
  options.contain = true;
  // The callback's copy of the pointer keeps the call, its ids and its done alive until the answer
  // has been given.
  process::run_detached(call->program, options, std::move(run_limits),
                        [call](auto ran) { call->done(conclude(*call, std::move(ran))); });
}

void start_native_call(const std::string& extension_id, const std::string& function, json::Value args,
                       NativeRecheck recheck, NativeDone done) {
  // Owns all that the call needs, since its turn may come after start_native_call has returned.
  struct Waiting {
    std::string extension_id;
    std::string function;
    json::Value args;
    NativeRecheck recheck;
    NativeDone done;
  };
  auto waiting =
      std::make_shared<Waiting>(Waiting{extension_id, function, std::move(args), std::move(recheck), std::move(done)});
  NativeSlots::shared().enter(extension_id, [waiting](std::expected<void, std::string> turn) {
    // A refused call never held a slot, so it must not go through answer: leave() would lower the
    // running count for a slot that was not taken.
    if (!turn) return waiting->done(std::unexpected(std::move(turn.error())));
    // The slot is free again before the caller hears the answer.
    auto answer = [waiting](NativeResult result) {
      NativeSlots::shared().leave(waiting->extension_id);
      waiting->done(std::move(result));
    };
    // From here on the call holds a slot, so each outcome, a failed recheck included, must go
    // through answer, or the slot would stay taken.
    auto target = waiting->recheck();
    if (!target) return answer(std::unexpected(std::move(target.error())));
    // The empty braces stand for the default NativeLimits. The args can be moved out because a
    // turn is called once.
    start_native_invocation(waiting->extension_id, target->folder, target->binary, waiting->function,
                            std::move(waiting->args), {}, std::move(answer));
  });
}

NativeResult invoke_native_binary(const std::string& extension_id, const fs::path& folder,
                                  const ExtensionNativeBinary& binary, const std::string& function, json::Value args,
                                  const NativeLimits& limits) {
  // The callback refers to this local promise, which works because get() does not return before a
  // value is set. If the call was answered on this thread, get() returns at once.
  std::promise<NativeResult> answered;
  auto answer = answered.get_future();
  start_native_invocation(extension_id, folder, binary, function, std::move(args), limits,
                          [&answered](NativeResult result) { answered.set_value(std::move(result)); });
  return answer.get();
}

}  // namespace olv::extensions
