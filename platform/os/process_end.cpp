/*
 * Flushes the C++ streams before C stdio, whose buffers synced streams write into, then exits.
 */
#include "platform/os/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace olv::os {

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace olv::os
