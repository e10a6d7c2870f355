// The test programs' main (as tools/testing/test_main.cpp) for those whose
// code asks for document workers: started as a worker, the program serves
// requests instead of running tests.

#include <gtest/gtest.h>

#include "platform/os/sigpipe.h"
#include "src/document_worker/worker.h"

int main(int argc, char** argv) {
  if (auto status = olv::document_worker::run_if_worker(argc, argv)) return *status;
  olv::os::ignore_sigpipe();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
