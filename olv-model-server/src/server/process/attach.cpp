/*
 * Starts the server process and renders its command line for logs. attach() makes a pipe, hands
 * the read end to the child and returns the write end beside the child handle. Whoever holds the
 * result must keep that write end open for as long as the child should run, because closing it
 * gives the child end of file.
 */
#include "olv-model-server/src/server/process/attach.h"

#include "platform/json/format.h"

namespace olv::model_server::detail {

// LIFELINE_FD does not show up in this text: attach() adds it to its own copy of the environment.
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
  // Both ends stay close-on-exec here: the read end reaches this child only,
  // as its descriptor 3, and the write end no child at all.
  auto lifeline = os::make_pipe();
  if (!lifeline) {
    return std::unexpected(ProcessError::command_failed("create pipe for pre_exec", IoError::from_errno(lifeline.error())));
  }
  constexpr int kLifelineInChild = 3;
  process::SpawnOptions options;
  options.args = args;
  options.cwd = cwd;
  options.env = env;
  options.env.emplace_back("LIFELINE_FD", std::to_string(kLifelineInChild));
  options.in = process::Stdio::inherit;
  options.pass_fds = {lifeline->read.get()};
  auto child = process::spawn(program, options);
  if (!child) return std::unexpected(ProcessError::command_failed("spawn", IoError::from_errno(child.error())));
  // Only the write end leaves this function; the parent's copy of the read end goes with
  // `lifeline`.
  return Attached{std::move(*child), std::move(lifeline->write)};
}

}  // namespace olv::model_server::detail
