// The worker tests' main: as a worker, a request for a file named after one
// of the words below ("abort.pdf", "abort.docx") misbehaves in that way; any
// other is served as usual.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "platform/os/sigpipe.h"
#include "src/document_worker/worker.h"

namespace {

using olv::document_worker::Answer;
using olv::document_worker::Message;

bool named(const Message& request, std::string_view word) {
  if (request.size() < 2) return false;
  std::string_view name = request[1];
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return name.starts_with(word) && name.size() > word.size() && name[word.size()] == '.';
}

void allocate_forever() {
  std::vector<std::unique_ptr<char[]>> held;
  for (;;) held.emplace_back(new char[std::size_t{64} << 20]);
}

// The descriptors open in this process, as "0 1 2".
std::string descriptors() {
  std::string out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return "unreadable";
  std::vector<int> fds;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  for (int fd : fds) out += (out.empty() ? "" : " ") + std::to_string(fd);
  return out;
}

Answer misbehave(const Message& request) {
  if (named(request, "abort")) std::abort();
  if (named(request, "spin")) {
    for (volatile unsigned long i = 0;; i = i + 1) {
    }
  }
  if (named(request, "sleep")) std::this_thread::sleep_for(std::chrono::hours(1));
  // Address space, not memory: the limit counts blocks never touched.
  if (named(request, "allocate")) allocate_forever();
  if (named(request, "allocate-in-thread")) std::thread(allocate_forever).join();
  if (named(request, "garbage")) {
    (void)!::write(STDOUT_FILENO, "garbage that is no message", 26);
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (named(request, "flood")) return {true, {std::string(std::size_t{8} << 20, 'm')}};
  if (named(request, "exit")) std::exit(3);
  if (named(request, "descriptors")) return {true, {descriptors()}};
  if (named(request, "pid")) return {true, {std::to_string(::getpid())}};
  return olv::document_worker::handle_request(request);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = olv::document_worker::run_if_worker(argc, argv, misbehave)) return *status;
  olv::os::ignore_sigpipe();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
