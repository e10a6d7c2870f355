#include "src/extensions/native_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "platform/log/log.h"
#include "platform/process/run.h"
#include "platform/url/utf8.h"
#include "src/extensions/file_io.h"
#include "src/logstore/logstore.h"

extern char** environ;

namespace olv::extensions {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "extensions::native";
constexpr auto kLimit = std::chrono::seconds(60);

struct RunIds {
  const std::string& extension_id;
  const ExtensionNativeBinary& binary;
  const std::string& function;
};

void log_native_invocation_event(const RunIds& ids, const std::string& message, json::Value metadata) {
  log::info(kLog, "{} extension_id={} binary_id={} function={}", message, ids.extension_id, ids.binary.id, ids.function);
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
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void log_native_process_output(const RunIds& ids, std::string_view stream, std::string_view bytes, bool success) {
  const std::string text = lossy_utf8(bytes);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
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
}

struct Pipe {
  int read = -1;
  int write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

// posix_spawn rather than fork: the child shares the parent's memory until
// it execs, so starting a program costs the same in a large, many-threaded
// application as in a small one; exec and chdir failures come back as the
// call's error.
std::expected<Spawned, int> spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd) {
  Pipe in, out, err;
  int fds[2];
  for (Pipe* p : {&in, &out, &err}) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      int e = errno;
      for (Pipe* q : {&in, &out, &err}) {
        close_fd(q->read);
        close_fd(q->write);
      }
      return std::unexpected(e);
    }
    p->read = fds[0];
    p->write = fds[1];
  }
  std::vector<std::string> storage;
  auto argv = process::exec_argv(storage, program.string(), args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  if (rc != 0) {
    close_fd(in.write);
    close_fd(out.read);
    close_fd(err.read);
    return std::unexpected(rc);
  }
  return Spawned{pid, in.write, out.read, err.read};
}

// A program that exits without reading its input must not take the whole
// application down with SIGPIPE: the signal is held back on this thread and
// a pending one discarded, so the write fails with EPIPE instead.
std::expected<std::size_t, int> write_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t w = ::write(fd, bytes.data(), bytes.size());
  const int error = errno;
  if (w < 0 && error == EPIPE) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (w >= 0) return static_cast<std::size_t>(w);
  if (error == EAGAIN || error == EINTR) return 0;
  return std::unexpected(error);
}

}  // namespace

std::expected<fs::path, std::string> resolve_native_binary_path(const fs::path& folder, const std::string& binary_path) {
  const fs::path joined = folder / binary_path;
  if (!file_io::metadata(joined, true)) return std::unexpected(fmt::format("native binary does not exist: {}", joined.string()));
  auto root = file_io::canonical(folder);
  if (!root) return std::unexpected(fmt::format("canonicalize root failed: {}", root.error()));
  auto program = file_io::canonical(joined);
  if (!program) return std::unexpected(fmt::format("canonicalize binary failed: {}", program.error()));
  auto p = program->begin();
  for (auto r = root->begin(); r != root->end(); ++r, ++p) {
    if (p == program->end() || *p != *r) return std::unexpected("native binary path traversal blocked");
  }
  auto st = file_io::metadata(*program, true);
  if (!st || !file_io::is_regular(*st)) {
    return std::unexpected(fmt::format("native binary path is not a file: {}", program->string()));
  }
  return *program;
}

std::expected<json::Value, std::string> invoke_native_binary(const std::string& extension_id, const fs::path& folder,
                                                             const ExtensionNativeBinary& binary,
                                                             const std::string& function, json::Value args) {
  const RunIds ids{extension_id, binary, function};
  auto program = resolve_native_binary_path(folder, binary.path);
  if (!program) return std::unexpected(program.error());
  log_native_invocation_event(ids, "native process invocation started",
                              {{"binaryPath", program->string()}, {"extensionRoot", folder.string()}});

  std::string request;
  try {
    // Keys in alphabetical order, compact, no line end.
    json::Value body = {{"args", std::move(args)}, {"function", function}, {"protocol", "stdio-json-v1"}};
    request = json::dump(body);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("failed to serialize native request: {}", e.what()));
  }

  auto spawned = spawn(*program, binary.args, folder);
  if (!spawned) {
    return std::unexpected(fmt::format("failed to spawn native binary '{}' at '{}': {}", binary.id, program->string(),
                                       std::strerror(spawned.error())));
  }
  Spawned child = *spawned;
  ::fcntl(child.in, F_SETFL, ::fcntl(child.in, F_GETFL) | O_NONBLOCK);

  // Write the request and collect both outputs in one loop, so a program that
  // answers before reading all its input cannot dead-lock the exchange.
  std::string out, err;
  std::size_t written = 0;
  if (request.empty()) close_fd(child.in);
  // The limit covers writing the request, then starts again once standard
  // input is closed.
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  std::optional<std::string> failure;
  bool timed_out = false;
  char buffer[65536];
  while (child.out >= 0 || child.err >= 0 || child.in >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (child.in >= 0) { idx_in = n; fds[n++] = {child.in, POLLOUT, 0}; }
    if (child.out >= 0) { idx_out = n; fds[n++] = {child.out, POLLIN, 0}; }
    if (child.err >= 0) { idx_err = n; fds[n++] = {child.err, POLLIN, 0}; }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = fmt::format("native process failed: {}", std::strerror(errno));
      break;
    }
    if (ready == 0) continue;
    if (idx_in >= 0 && fds[idx_in].revents) {
      auto w = write_without_sigpipe(child.in, std::string_view(request).substr(written));
      if (!w) {
        failure = fmt::format("failed writing request to native binary '{}': {}", binary.id, std::strerror(w.error()));
        break;
      }
      written += *w;
      if (written == request.size()) {
        close_fd(child.in);
        deadline = std::chrono::steady_clock::now() + kLimit;
      }
    }
    for (auto [idx, fd, sink] : {std::tuple{idx_out, &child.out, &out}, std::tuple{idx_err, &child.err, &err}}) {
      if (idx < 0 || !fds[idx].revents) continue;
      ssize_t r = ::read(*fd, buffer, sizeof buffer);
      if (r > 0) {
        sink->append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(*fd);
      }
    }
  }
  close_fd(child.in);
  close_fd(child.out);
  close_fd(child.err);
  if (timed_out || failure) {
    // The program is not signalled; a waiter reaps it whenever it ends.
    std::thread([pid = child.pid] { ::waitpid(pid, nullptr, 0); }).detach();
    if (timed_out) return std::unexpected(fmt::format("native function '{}' timed out after 60 seconds", function));
    return std::unexpected(*failure);
  }
  int raw = 0;
  while (::waitpid(child.pid, &raw, 0) < 0) {
    if (errno != EINTR) return std::unexpected(fmt::format("native process failed: {}", std::strerror(errno)));
  }
  const process::ExitStatus status{raw};
  const bool success = status.success();
  log_native_invocation_event(ids, "native process invocation completed",
                              {{"status", status.to_string()}, {"success", success}});
  log_native_process_output(ids, "stderr", err, success);
  if (!success) {
    log_native_process_output(ids, "stdout", out, false);
    const std::string text(url::trim_white_space(lossy_utf8(err)));
    if (text.empty()) return std::unexpected(fmt::format("native process exited with status {}", status.to_string()));
    return std::unexpected(fmt::format("native process exited with status {}: {}", status.to_string(), text));
  }
  auto reply = json::parse(out);
  if (!reply) {
    log_native_process_output(ids, "stdout", out, false);
    return std::unexpected(fmt::format("native response is not valid JSON ({}): {}", reply.error().message(),
                                       std::string(url::trim_white_space(lossy_utf8(out)))));
  }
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

}  // namespace olv::extensions
