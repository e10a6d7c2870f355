#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace olv::test {

struct ProcessOptions {
  // argv[0] is looked up on PATH when it holds no slash.
  std::vector<std::string> argv;
  // Added to (or replacing in) the inherited environment.
  std::map<std::string, std::string> env;
  // Standard output and error go here; empty: inherited.
  std::filesystem::path output_file;
};

// A child process that is stopped (terminate, wait, kill) when the object
// goes away.
class Process {
 public:
  static std::expected<Process, std::string> start(const ProcessOptions& options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // The exit status once the process ended (128 + signal number when killed).
  std::optional<int> poll();
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // SIGTERM, up to `grace` to end, then SIGKILL. Returns the exit status.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Runs a command to its end and collects its output.
std::expected<CommandResult, std::string> run_command(const ProcessOptions& options);

// `argv` run under an address-space limit of `bytes` (through prlimit), as a
// document worker is. Under AddressSanitizer (sanitizer.h) `argv` as given,
// and a line that says so: what bounds its memory then is the program's own
// reckoning alone.
std::vector<std::string> under_address_space_limit(std::uint64_t bytes, std::vector<std::string> argv);

// Every live process with its command line, its arguments joined by spaces.
// A process that ends while it is listed or read is passed over.
struct RunningProcess {
  pid_t pid;
  std::string command_line;
};
std::vector<RunningProcess> running_processes();

}  // namespace olv::test
