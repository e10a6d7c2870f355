#include "platform/process/detail/launch.h"

#include <fcntl.h>
#include <linux/prctl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/process/detail/raw_syscall.h"
#include "platform/process/detail/reaper_protocol.h"

namespace olv::process::detail {
namespace {

constexpr unsigned long kSigsetBytes = 8;

[[gnu::always_inline]] inline long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  return raw_syscall(n, a, b, c, d, e);
}
template <class T>
[[gnu::always_inline]] inline long ptr(T* p) {
  return reinterpret_cast<long>(p);
}

[[noreturn]] void end_task(int status) {
  for (;;) sys(SYS_exit_group, status);
}

[[noreturn]] void fail_in_child(Launch& launch, long result) {
  launch.error = result < 0 ? static_cast<int>(-result) : EINVAL;
  end_task(127);
}

std::uint64_t bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// Every signal to its default handling: a handler of the application must
// never run here, and an ignored SIGPIPE must not be inherited. The kernel
// is asked directly, so the signals the C library keeps for itself are
// reset too.
void reset_signals() {
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
  } dfl{SIG_DFL, 0, nullptr, 0};
  for (int s = 1; s <= 64; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sys(SYS_rt_sigaction, s, ptr(&dfl), 0, kSigsetBytes);
  }
}

// Descriptor i becomes sources[i] (closed for -1) and every other one is
// closed. Every source is first copied above the targets, so that no dup2
// overwrites a source that another target still needs.
long install_descriptors(const int* sources, int* copies, int count) {
  const int floor = count > 3 ? count : 3;
  for (int i = 0; i < count; ++i) {
    copies[i] = -1;
    if (sources[i] < 0) continue;
    const long copy = sys(SYS_fcntl, sources[i], F_DUPFD_CLOEXEC, floor);
    if (copy < 0 && copy != -EBADF) return copy;
    copies[i] = copy < 0 ? -1 : static_cast<int>(copy);
  }
  for (int i = 0; i < count; ++i) {
    if (copies[i] < 0) {
      sys(SYS_close, i);
    } else if (const long r = sys(SYS_dup3, copies[i], i, 0); r < 0) {
      return r;
    }
  }
  if (sys(SYS_close_range, count, ~0U, 0) != 0) {
    rlimit open_max{};
    sys(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, ptr(&open_max));
    for (rlim_t fd = static_cast<rlim_t>(count); fd < open_max.rlim_cur; ++fd) sys(SYS_close, static_cast<long>(fd));
  }
  return 0;
}

long set_limit(int resource, const rlimit& limit) { return sys(SYS_prlimit64, 0, resource, ptr(&limit), 0); }

// The reaper waits for this exec on the processor the child runs on, and the
// scheduler still counts it there, so the exec would move the program to an
// idle processor, where its start costs far more (half a millisecond and up
// in a virtual machine). The reaper is sent to another of its processors
// and given its whole set back at once: the processor is the program's, and
// no set the program or the reaper can see has changed.
void leave_processor_to_program(const Launch& launch) {
  constexpr long kWords = sizeof launch.reaper_processors / sizeof launch.reaper_processors[0];
  constexpr long kBits = 8 * sizeof launch.reaper_processors[0];
  const long words = launch.reaper_processors_bytes / static_cast<long>(sizeof launch.reaper_processors[0]);
  unsigned here = 0;
  if (words <= 0 || words > kWords || sys(SYS_getcpu, ptr(&here), 0, 0) != 0) return;
  unsigned long elsewhere[kWords];
  bool any = false;
  for (long i = 0; i < words; ++i) {
    elsewhere[i] = launch.reaper_processors[i];
    if (i == static_cast<long>(here / kBits)) elsewhere[i] &= ~(1UL << (here % kBits));
    any = any || elsewhere[i] != 0;
  }
  if (!any) return;
  if (sys(SYS_sched_setaffinity, launch.reaper, launch.reaper_processors_bytes, ptr(elsewhere)) != 0) return;
  sys(SYS_sched_setaffinity, launch.reaper, launch.reaper_processors_bytes, ptr(launch.reaper_processors));
}

// --- the reaper ---

void tell(NoteKind kind, long value) {
  const Note note{kind, static_cast<std::int32_t>(value)};
  // The starter may be gone: no SIGPIPE, and nothing to do about it.
  sys(SYS_sendto, kControlFd, ptr(&note), sizeof note, MSG_NOSIGNAL, 0);
}

long now_ms() {
  timespec t{};
  sys(SYS_clock_gettime, CLOCK_MONOTONIC, ptr(&t));
  return t.tv_sec * 1000 + t.tv_nsec / 1'000'000;
}

void drain_signals(int signals) {
  signalfd_siginfo info;
  while (sys(SYS_read, signals, ptr(&info), sizeof info) == static_cast<long>(sizeof info)) {
  }
}

long wait_for(int signals, long ms) {
  pollfd p{signals, POLLIN, 0};
  timespec t{ms / 1000, (ms % 1000) * 1'000'000};
  return sys(SYS_ppoll, ptr(&p), 1, ptr(&t), 0, kSigsetBytes);
}

// Appends the decimal form of v.
char* put_number(char* out, long v) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (k > 0) *out++ = digits[--k];
  return out;
}

char* put_text(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

// Calls kill_one for each decimal number in the text read from fd.
template <class Each>
void for_each_number(int fd, Each each) {
  char buffer[4096];
  long value = 0;
  bool in_number = false;
  long n;
  while ((n = sys(SYS_read, fd, ptr(buffer), sizeof buffer)) > 0) {
    for (long i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        each(value);
        value = 0;
        in_number = false;
      }
    }
  }
  if (in_number) each(value);
}

// The parent in /proc/<pid>/stat: the second field after the name, which
// ends with the last ')'.
long parent_of(long pid) {
  char path[64];
  char* end = put_text(put_number(put_text(path, "/proc/"), pid), "/stat");
  *end = '\0';
  const long fd = sys(SYS_openat, AT_FDCWD, ptr(path), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char stat[512];
  const long n = sys(SYS_read, fd, ptr(stat), sizeof stat);
  sys(SYS_close, fd);
  long close_paren = -1;
  for (long i = 0; i < n; ++i) {
    if (stat[i] == ')') close_paren = i;
  }
  if (close_paren < 0) return 0;
  long i = close_paren + 1;
  while (i < n && stat[i] == ' ') ++i;
  while (i < n && stat[i] != ' ') ++i;  // the state
  while (i < n && stat[i] == ' ') ++i;
  long parent = 0;
  while (i < n && stat[i] >= '0' && stat[i] <= '9') parent = parent * 10 + (stat[i++] - '0');
  return parent;
}

// SIGKILL to every child of this task (zombies included, harmlessly).
void kill_children(long self) {
  char path[64];
  char* end = put_text(put_number(put_text(put_number(put_text(path, "/proc/"), self), "/task/"), self), "/children");
  *end = '\0';
  if (const long fd = sys(SYS_openat, AT_FDCWD, ptr(path), O_RDONLY | O_CLOEXEC); fd >= 0) {
    for_each_number(static_cast<int>(fd), [](long pid) { sys(SYS_kill, pid, SIGKILL); });
    sys(SYS_close, fd);
    return;
  }
  // A kernel without that file: every process's parent, from its stat.
  const long proc = sys(SYS_openat, AT_FDCWD, ptr("/proc"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  char entries[4096];
  long n;
  while ((n = sys(SYS_getdents64, proc, ptr(entries), sizeof entries)) > 0) {
    for (long at = 0; at < n;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      const auto reclen = *reinterpret_cast<const unsigned short*>(entries + at + 16);
      const char* name = entries + at + 19;
      long pid = 0;
      bool digits = *name != '\0';
      for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') digits = false;
        pid = pid * 10 + (*c - '0');
      }
      if (digits && parent_of(pid) == self) sys(SYS_kill, pid, SIGKILL);
      at += reclen;
    }
  }
  sys(SYS_close, proc);
}

// How long the reaper keeps killing descendants that will not go (one that
// runs as another user, say) before it reports and ends anyway.
constexpr long kEndBoundMs = 3000;

// Kills and reaps every descendant left: each round kills this task's
// children, whose own children then become this task's.
void end_descendants(long self, int signals) {
  const long until = now_ms() + kEndBoundMs;
  for (;;) {
    long reaped;
    do {
      reaped = sys(SYS_wait4, -1, 0, WNOHANG, 0);
    } while (reaped > 0 || reaped == -EINTR);
    if (reaped < 0) return;  // -ECHILD: none left
    kill_children(self);
    const long left = until - now_ms();
    if (left <= 0) return;
    wait_for(signals, left < 20 ? left : 20);
    drain_signals(signals);
  }
}

}  // namespace

// Never inlined: from the reaper it runs in a vfork child on the reaper's own
// stack, and must not write into the frame the reaper resumes in.
[[gnu::noinline]] int child_main(void* arg) {
  Launch& launch = *static_cast<Launch*>(arg);
  if (!launch.signals_default) reset_signals();
  if (const long r = install_descriptors(launch.sources, launch.copies, launch.count); r < 0) fail_in_child(launch, r);
  // The limit the application started with, not the one it raised itself.
  if (launch.limit_files) set_limit(RLIMIT_NOFILE, launch.files);
  if (launch.cwd) {
    if (const long r = sys(SYS_chdir, ptr(launch.cwd)); r < 0) fail_in_child(launch, r);
  }
  if (launch.group >= 0) {
    if (const long r = sys(SYS_setpgid, 0, launch.group); r < 0) fail_in_child(launch, r);
  }
  if (launch.limit_as) {
    if (const long r = set_limit(RLIMIT_AS, launch.as); r < 0) fail_in_child(launch, r);
  }
  if (launch.limit_cpu) {
    if (const long r = set_limit(RLIMIT_CPU, launch.cpu); r < 0) fail_in_child(launch, r);
  }
  if (launch.reaper > 0) leave_processor_to_program(launch);
  const std::uint64_t none = 0;
  sys(SYS_rt_sigprocmask, SIG_SETMASK, ptr(&none), 0, kSigsetBytes);
  if (launch.body) end_task(launch.body(launch.body_arg));
  fail_in_child(launch, sys(SYS_execve, ptr(launch.path), ptr(launch.argv), ptr(launch.envp)));
}

int reaper_main(void* arg) {
  ReaperTask& task = *static_cast<ReaperTask*>(arg);
  // Started with every signal blocked; they stay so, and the ones it acts
  // on arrive through a descriptor.
  reset_signals();
  if (install_descriptors(task.sources, task.copies, 4) < 0) end_task(127);
  sys(SYS_prctl, PR_SET_NAME, ptr("olv-reaper"));
  sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);
  sys(SYS_setpgid, 0, 0);
  const std::uint64_t handled = bit(SIGCHLD) | bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP) | bit(SIGQUIT);
  const long signals = sys(SYS_signalfd4, -1, ptr(&handled), kSigsetBytes, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals < 0) {
    tell(NoteKind::not_started, -signals);
    end_task(1);
  }
  const long self = sys(SYS_getpid);

  // The program leads a group of its own, which goes first at its end.
  task.program.sources = task.program_sources;
  task.program.copies = task.program_copies;
  task.program.count = 3;
  task.program.group = 0;
  task.program.signals_default = true;
  const long processors_bytes =
      sys(SYS_sched_getaffinity, 0, sizeof task.program.reaper_processors, ptr(task.program.reaper_processors));
  if (processors_bytes > 0) {
    task.program.reaper = self;
    task.program.reaper_processors_bytes = processors_bytes;
  }
  const long program = raw_vfork();
  if (program == 0) child_main(&task.program);
  if (program < 0 || task.program.error != 0) {
    const long error = program < 0 ? -program : task.program.error;
    if (program > 0) sys(SYS_wait4, program, 0, 0, 0);
    tell(NoteKind::not_started, error);
    end_task(0);
  }
  tell(NoteKind::started, program);
  // The program's streams are its own: their ends close when it and its
  // descendants are gone, whatever this task does.
  const long null = sys(SYS_openat, AT_FDCWD, ptr("/dev/null"), O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3; ++fd) {
    if (null >= 0) {
      sys(SYS_dup3, null, fd, 0);
    } else {
      sys(SYS_close, fd);
    }
  }

  bool ended = false, asked = false;
  while (!ended && !asked) {
    pollfd watched[2] = {{kControlFd, POLLIN, 0}, {static_cast<int>(signals), POLLIN, 0}};
    if (const long r = sys(SYS_ppoll, ptr(watched), 2, 0, 0, kSigsetBytes); r < 0) {
      if (r == -EINTR) continue;
      asked = true;
      break;
    }
    if (watched[1].revents) {
      signalfd_siginfo info;
      while (sys(SYS_read, signals, ptr(&info), sizeof info) == static_cast<long>(sizeof info)) {
        if (info.ssi_signo != SIGCHLD) asked = true;
      }
      // Orphans that ended are reaped as they go; the program itself stays
      // unreaped, so that its group's id stays its own for the kill below.
      for (;;) {
        siginfo_t who;
        who.si_pid = 0;
        if (sys(SYS_waitid, P_ALL, 0, ptr(&who), WEXITED | WNOHANG | WNOWAIT, 0) != 0 || who.si_pid == 0) break;
        if (who.si_pid == program) {
          ended = true;
          break;
        }
        sys(SYS_wait4, who.si_pid, 0, WNOHANG, 0);
      }
    }
    if (watched[0].revents) {
      Note note{};
      const long n = sys(SYS_recvfrom, kControlFd, ptr(&note), sizeof note, MSG_DONTWAIT, 0);
      if (n == static_cast<long>(sizeof note) && note.kind == NoteKind::signal) {
        sys(SYS_kill, -program, note.value);
        sys(SYS_kill, program, note.value);
      } else if (n == 0 || (n < 0 && n != -EAGAIN && n != -EINTR)) {
        asked = true;
      }
    }
  }

  sys(SYS_kill, -program, SIGKILL);
  if (!ended) sys(SYS_kill, program, SIGKILL);
  int status = 0;
  while (sys(SYS_wait4, program, ptr(&status), 0, 0) == -EINTR) {
  }
  end_descendants(self, static_cast<int>(signals));
  tell(NoteKind::ended, status);
  end_task(0);
}

}  // namespace olv::process::detail
