#pragma once

// What a contained child's reaper (launch.cpp) and the Child that started it
// say to each other over the packet socket the reaper holds as descriptor 3.
// Each packet is one Note.
//
// Reaper to starter: `started` (the program's pid) or `not_started` (the
// errno of its exec) once; later `ended` (the program's raw wait status),
// sent when nothing it started runs any more, just before the reaper exits.
// Starter to reaper: `signal` (a signal for the program and its group). The
// starter's end of the socket closing, or its write side shut, means "end
// everything now"; so does SIGTERM, SIGINT, SIGHUP or SIGQUIT to the reaper.

#include <cstdint>

namespace olv::process::detail {

inline constexpr int kControlFd = 3;

enum class NoteKind : std::int32_t { started = 1, not_started = 2, ended = 3, signal = 4 };

struct Note {
  NoteKind kind;
  std::int32_t value;
};

}  // namespace olv::process::detail
