/*
 * Reports a message on standard error and ends the process.
 */
#include "olv-model-server/src/server/types/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace olv::model_server {

void fatal(std::string_view message) {
  // The precision bounds the output, as a string_view need not end in a null character.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace olv::model_server
