#pragma once

// A peer that closes its end of a socket or pipe is an error of that one
// connection: the write fails with EPIPE. Left at its default, SIGPIPE would
// end the whole process instead (sendfile and plain write() have no flag to
// turn it off per call).

namespace olv::os {

// Sets SIGPIPE to be ignored for the whole process. Call it first thing in
// main(), before any thread starts. exec keeps an ignored signal ignored, so
// whoever starts a program sets SIGPIPE back to its default in the child.
void ignore_sigpipe();

// Holds SIGPIPE back on the calling thread only, for threads that write to
// sockets in programs whose main() may not have ignored it.
void block_sigpipe_on_this_thread();

}  // namespace olv::os
