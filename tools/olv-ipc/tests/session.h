#pragma once

// One `run --concurrent` session of the olv-ipc program as a test drives it:
// lines go in through a FIFO, the output is read back from a file, and the
// answers and events are found in it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tools/testing/process.h"

namespace olv::test {

using Lines = std::vector<std::string>;

// One session: lines go in through a FIFO, the output is read back from a file.
class Session {
 public:
  Session(const std::filesystem::path& dir, std::map<std::string, std::string> env) : output_(dir / "out.txt") {
    const std::filesystem::path input = dir / "input.fifo";
    if (::mkfifo(input.c_str(), 0600) != 0) return;
    auto process = test::Process::start(
        {.argv = {"bash", "-c", "exec \"$0\" --data-dir \"$1\" run --concurrent < \"$2\" > \"$3\" 2> \"$3.err\"",
                  std::string(OLV_BINARY_DIR) + "/bin/olv-ipc", (dir / "data").string(), input.string(),
                  output_.string()},
         .env = std::move(env)});
    if (!process) return;
    process_.emplace(std::move(*process));
    fd_ = ::open(input.c_str(), O_WRONLY);
  }
  ~Session() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool started() const { return process_ && fd_ >= 0; }

  // Sends one line and returns its number.
  int send(const std::string& name, const json::Value& args) {
    const std::string line = name + " " + json::dump(args) + "\n";
    EXPECT_EQ(::write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return ++sent_;
  }

  Lines lines() const {
    std::ifstream in(output_);
    Lines out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The output once `done` holds of it, or as it is after `limit`.
  Lines wait(const std::function<bool(const Lines&)>& done,
             std::chrono::seconds limit = std::chrono::seconds(120)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto current = lines();
    while (!done(current) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      current = lines();
    }
    return current;
  }

  int finish() {
    ::close(fd_);
    fd_ = -1;
    return process_->wait_for(std::chrono::seconds(60)).value_or(-1);
  }

  std::string log() const {
    std::ostringstream all;
    for (const auto& l : lines()) all << l.substr(0, 300) << "\n";
    std::ifstream err(output_.string() + ".err");
    Lines tail;
    for (std::string line; std::getline(err, line);) tail.push_back(line);
    all << "--- standard error, last lines\n";
    for (std::size_t i = tail.size() > 20 ? tail.size() - 20 : 0; i < tail.size(); ++i) all << tail[i] << "\n";
    return all.str();
  }

 private:
  std::filesystem::path output_;
  std::optional<test::Process> process_;
  int fd_ = -1;
  int sent_ = 0;
};

// The index of the answer line of input line `number`, or -1.
inline int answer_at(const Lines& lines, int number) {
  const std::string ok = "ok " + std::to_string(number) + " ", err = "err " + std::to_string(number) + " ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(ok) || lines[i].starts_with(err)) return static_cast<int>(i);
  }
  return -1;
}

inline std::optional<json::Value> payload_after(const std::string& line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  auto value = json::parse(std::string_view(line).substr(prefix.size()));
  if (!value) return std::nullopt;
  return *value;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processes whose command line names `folder` (the session's own, its
// document workers, the model's server, a browser's profile), as "pid: line".
inline Lines processes_naming(const std::filesystem::path& folder) {
  Lines found;
  for (const auto& p : running_processes()) {
    if (p.command_line.find(folder.string()) != std::string::npos) {
      found.push_back(std::to_string(p.pid) + ": " + p.command_line);
    }
  }
  return found;
}

}  // namespace olv::test
