// main() of every test program: like GoogleTest's own, after setting SIGPIPE
// aside as the application does, so a test whose client drops a connection
// sees an error of that connection and not the end of the program.
#include <gtest/gtest.h>

#include "platform/os/sigpipe.h"

int main(int argc, char** argv) {
  olv::os::ignore_sigpipe();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
