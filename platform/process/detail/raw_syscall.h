#pragma once

// System calls made directly, without the C library. They set no errno and
// touch no thread-local state, so code that runs in the application's
// memory on a task of its own (a child before its exec, a reaper) can make
// them while the application's threads go on. A failure comes back as
// -errno.

#include <sys/syscall.h>

namespace olv::process::detail {

#if defined(__x86_64__)

[[gnu::always_inline]] inline long raw_syscall(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
                                               long f = 0) {
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return result;
}

// vfork: the caller's task waits, sharing its memory and stack with the
// child, until the child execs or ends. Inlined, so that the child never
// returns through a frame the waiting task still uses.
[[gnu::always_inline]] inline long raw_vfork() {
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(SYS_vfork) : "rcx", "r11", "memory");
  return result;
}

#elif defined(__aarch64__)

[[gnu::always_inline]] inline long raw_syscall(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
                                               long f = 0) {
  register long x8 asm("x8") = n;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  register long x5 asm("x5") = f;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5) : "memory");
  return x0;
}

[[gnu::always_inline]] inline long raw_vfork() {
  // clone(CLONE_VM | CLONE_VFORK | SIGCHLD) on the caller's own stack.
  return raw_syscall(SYS_clone, 0x00000100 | 0x00004000 | 17, 0, 0, 0, 0);
}

#else
#error "raw system calls are written for x86_64 and aarch64 only"
#endif

}  // namespace olv::process::detail
