#pragma once

// What a new child does between its start and its exec, and what the reaper
// of a contained child does for the child's whole life. Both run in the
// application's memory on tasks of their own (a child started as vfork
// does, a reaper started with CLONE_VM so that it costs no program load), so
// they make system calls only, directly: no allocation, no lock, no errno,
// no C library call (launch.cpp is built without stack protection and
// sanitizers for the same reason).

#include <sys/resource.h>
#include <sys/types.h>

namespace olv::process::detail {

struct Launch {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;     // nullptr: stay
  const int* sources = nullptr;  // the child's descriptor i is sources[i]; -1 leaves it closed
  int* copies = nullptr;         // room for one number per source
  int count = 0;
  pid_t group = -1;  // -1: the application's; 0: a new one; else join that one
  bool limit_as = false;
  bool limit_cpu = false;
  bool limit_files = false;
  rlimit as{};
  rlimit cpu{};
  rlimit files{};
  // Set for fork_run: what the copy runs instead of exec (a real copy of
  // the program, which may use the C library).
  int (*body)(void*) = nullptr;
  void* body_arg = nullptr;
  // Set by a reaper for its program: the reaper, and the processors it may
  // run on (reaper_processors_bytes of them filled in), for the child to
  // send it off the processor the exec will run on (child_main).
  pid_t reaper = 0;
  long reaper_processors_bytes = 0;
  unsigned long reaper_processors[16] = {};
  // Set by a reaper for its program: the reaper's signals are at their
  // defaults already, and resetting them costs a system call each.
  bool signals_default = false;
  volatile int error = 0;  // the child's errno when it could not exec
};

// The child's side of a Launch: signals to their defaults (unless
// signals_default), descriptors in place, folder, group, limits, an empty
// signal mask, then exec (or body).
// Ends the child with status 127 when a step fails, `error` set.
[[noreturn]] int child_main(void* launch);

// A contained child's reaper. Its own descriptors come from `sources` (the
// child's standard input, output and error, and the control socket, which
// becomes descriptor 3, reaper_protocol.h); it is a child subreaper in a
// process group of its own, starts `program` on descriptors 0 to 2, reports,
// and when the program has ended, or it is asked to end, kills the program's
// group and every descendant left, reaps them, reports the program's status
// and ends.
struct ReaperTask {
  Launch program;
  int sources[4] = {-1, -1, -1, -1};
  int copies[4] = {};
  int program_sources[3] = {0, 1, 2};
  int program_copies[3] = {};
};

[[noreturn]] int reaper_main(void* task);

}  // namespace olv::process::detail
