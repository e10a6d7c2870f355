// GoogleTest's main for a test program that asks for document workers: the
// program started as a worker serves requests instead of running tests.

#include <gtest/gtest.h>

#include "src/document_worker/worker.h"

int main(int argc, char** argv) {
  if (auto status = olv::document_worker::run_if_worker(argc, argv)) return *status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
