#include "platform/os/process_end.h"
#include "platform/os/sigpipe.h"
#include "src/app/run.h"
#include "src/document_worker/worker.h"

int main(int argc, char** argv) {
  // Started again as a document worker: serve, before any window or thread.
  if (auto status = olv::document_worker::run_if_worker(argc, argv)) return *status;
  olv::os::ignore_sigpipe();
  // Tasks may still run when the application ends: no static destructor may meet them.
  olv::os::end_process(olv::app::run());
}
