#include "platform/os/sigpipe.h"
#include "src/app/run.h"

int main() {
  olv::os::ignore_sigpipe();
  return olv::app::run();
}
