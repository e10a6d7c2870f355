#pragma once

// How a program that runs tasks on other threads ends. Returning from main()
// runs the static destructors (stores, caches, loggers, library state) while
// detached tasks may still be using them; those tasks end with the process
// anyway, so it ends without that teardown.

namespace olv::os {

// Flushes standard output and standard error, then ends the process with
// `status` at once: no static destructor and no exit handler runs. What a
// store committed is on disk already; a transaction still open rolls back
// when the store is next opened.
[[noreturn]] void end_process(int status);

}  // namespace olv::os
