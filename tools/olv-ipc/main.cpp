#include <iostream>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/os/process_end.h"
#include "platform/os/sigpipe.h"
#include "src/document_worker/worker.h"
#include "tools/olv-ipc/cli.h"

int main(int argc, char** argv) {
  // The core's documents are parsed in workers: this program started again.
  if (auto status = olv::document_worker::run_if_worker(argc, argv)) return *status;
  olv::os::ignore_sigpipe();
  // Standard output carries the answers; log lines go to standard error.
  auto log_options = olv::log::options_from_environment();
  log_options.to_stderr = true;
  olv::log::init(log_options);
  std::vector<std::string> args(argv + 1, argv + argc);
  // The core's background tasks may still run: no static destructor may meet them.
  olv::os::end_process(olv::ipc_cli::run_cli(args, std::cin, std::cout, std::cerr));
}
