#include <iostream>
#include <string>
#include <vector>

#include "tools/olv-ipc/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return olv::ipc_cli::run_cli(args, std::cin, std::cout, std::cerr);
}
