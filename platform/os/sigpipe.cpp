/*
 * Changes either the process-wide handling of SIGPIPE or one thread's signal mask.
 */
#include "platform/os/sigpipe.h"

#include <pthread.h>
#include <signal.h>

namespace olv::os {

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

// The signal stays pending on the writing thread while its write returns EPIPE.
void block_sigpipe_on_this_thread() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
}

}  // namespace olv::os
