// A stand-in application for tests: loads one local model through the
// product's launch path, reports "ready <server pid> <port>" on standard
// output and then waits to be killed.
//
//   local_load_app MODEL.gguf TOKEN_WINDOW

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "olv-model-server/src/launch.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODEL.gguf TOKEN_WINDOW\n", argv[0]);
    return 2;
  }
  olv::model_server::LocalServerRequest request;
  request.model.path = argv[1];
  request.token_window = static_cast<std::uint32_t>(std::stoul(argv[2]));
  auto local = olv::model_server::start_local_server(request);
  if (!local) {
    std::fprintf(stderr, "%s\n", local.error().c_str());
    return 1;
  }
  std::printf("ready %u %u\n", local->server.process_id(), local->port);
  std::fflush(stdout);
  while (true) ::pause();
}
