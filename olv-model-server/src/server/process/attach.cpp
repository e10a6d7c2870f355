#include "olv-model-server/src/server/process/attach.h"
#include "olv-model-server/src/server/process/command.h"
#include "platform/json/format.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

extern char** environ;

namespace olv::model_server::detail {
namespace {

// The application's environment with the additions applied in order.
std::vector<std::string> child_environment(const EnvList& env) {
  std::vector<std::string> entries;
  std::map<std::string, std::size_t, std::less<>> index;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    auto name = entry.substr(0, entry.find('='));
    index.emplace(std::string(name), entries.size());
    entries.emplace_back(entry);
  }
  for (const auto& [name, value] : env) {
    std::string entry = name + "=" + value;
    if (auto it = index.find(name); it != index.end()) {
      entries[it->second] = std::move(entry);
    } else {
      index.emplace(name, entries.size());
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string command_debug(const std::filesystem::path& program, const std::filesystem::path& cwd,
                          const std::vector<std::string>& args, const EnvList& env) {
  std::string out = "cd " + json::debug_quoted(cwd.string()) + " && ";
  for (const auto& [name, value] : env) out += name + "=" + json::debug_quoted(value) + " ";
  out += json::debug_quoted(program.string());
  for (const auto& arg : args) out += " " + json::debug_quoted(arg);
  return out;
}

std::expected<Attached, ProcessError> attach(const std::filesystem::path& program, const std::filesystem::path& cwd,
                                             const std::vector<std::string>& args, const EnvList& env) {
  // Output pipes: the parent's ends never leak into other children.
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(ProcessError::command_failed("spawn", IoError::from_errno(errno)));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    close_fd(out[0]), close_fd(out[1]);
    return std::unexpected(ProcessError::command_failed("spawn", IoError::from_errno(e)));
  }
  auto close_output_pipes = [&] { close_fd(out[0]), close_fd(out[1]), close_fd(err[0]), close_fd(err[1]); };

  int lifeline[2] = {-1, -1};
  if (::pipe2(lifeline, O_CLOEXEC) != 0) {
    int e = errno;
    close_output_pipes();
    return std::unexpected(ProcessError::command_failed("create pipe for pre_exec", IoError::from_errno(e)));
  }
  int& read_end = lifeline[0];
  int& write_end = lifeline[1];
  auto close_lifeline = [&] { close_fd(read_end), close_fd(write_end); };
  if (::fcntl(read_end, F_SETFD, 0) != 0) {
    int e = errno;
    close_lifeline(), close_output_pipes();
    return std::unexpected(ProcessError::command_failed("set pipe read end flags", IoError::from_errno(e)));
  }
  if (::fcntl(write_end, F_SETFD, FD_CLOEXEC) != 0) {
    int e = errno;
    close_lifeline(), close_output_pipes();
    return std::unexpected(ProcessError::command_failed("set pipe write end flags", IoError::from_errno(e)));
  }

  EnvList full_env = env;
  full_env.emplace_back("LIFELINE_FD", std::to_string(read_end));
  std::vector<std::string> env_entries = child_environment(full_env);
  std::vector<char*> envp;
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program_text = program.string();
  std::vector<std::string> argv_text;
  std::vector<char*> argv = exec_argv(argv_text, program_text, args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::string cwd_text = cwd.string();
  if (!cwd_text.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd_text.c_str());

  // The child starts with no blocked signals and default handlers for the
  // ones a host application commonly changes.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_lifeline(), close_output_pipes();
    return std::unexpected(ProcessError::command_failed("spawn", IoError::from_errno(rc)));
  }

  close_fd(read_end);
  close_fd(out[1]);
  close_fd(err[1]);
  return Attached{Child(pid), out[0], err[0], write_end};
}

}  // namespace olv::model_server::detail
