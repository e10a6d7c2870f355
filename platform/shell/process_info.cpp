/*
 * Reads the process's own command line and working folder from the system.
 */
#include "platform/shell/process_info.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace olv::shell {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    // A NUL ends each argument, so "a\0\0b\0" gives "a", "" and "b": empty arguments are kept, and
    // an unreadable file gives an empty list.
    args.push_back(all.substr(start, i - start));
    start = i + 1;
  }
  return args;
}

std::string current_folder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

}  // namespace olv::shell
