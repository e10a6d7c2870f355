#pragma once

#include <string>

namespace olv::model_server {

// The kind of an I/O failure, coarse enough to branch on.
enum class IoKind {
  os,               // an operating-system error; os_error holds errno
  not_found,
  permission_denied,
  not_a_directory,
  invalid_input,
  invalid_data,
  would_block,
  timed_out,
  other,
};

// An I/O error as it travels as the source of a higher-level error.
struct IoError {
  IoKind kind = IoKind::other;
  int os_error = 0;
  std::string message;  // own text; empty: derived from os_error or the kind

  static IoError from_errno(int error);
  static IoError of_kind(IoKind kind, std::string message = {});

  std::string to_string() const;
};

}  // namespace olv::model_server
