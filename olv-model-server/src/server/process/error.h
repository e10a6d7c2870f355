/*
 * Describes a process failure as one kind plus the fields that kind uses. Errors are made through
 * the static factories, and readers check `kind` before they touch a field.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv-model-server/src/server/types/io_error.h"

namespace olv::model_server {

// A failure to start, watch or stop the server process.
struct ProcessError {
  enum class Kind { command_failed, permission_denied, no_such_process, termination_timeout };

  Kind kind = Kind::command_failed;
  // A view, not a copy: the text must outlive the error and its copies. String literals, as passed
  // throughout the process code here, do.
  std::string_view action;  // command_failed, permission_denied: what was being done
  IoError source;           // command_failed, permission_denied
  std::string query;        // no_such_process
  // Not owned either; the same lifetime rule as for `action` applies.
  std::string_view operation;  // termination_timeout
  std::chrono::nanoseconds elapsed{};
  std::vector<std::uint32_t> leftovers;

  static ProcessError command_failed(std::string_view action, IoError source);
  static ProcessError permission_denied(std::string_view action, IoError source);
  static ProcessError no_such_process(std::string query);
  static ProcessError termination_timeout(std::string_view operation, std::chrono::nanoseconds elapsed,
                                          std::vector<std::uint32_t> leftovers);

  std::string to_string() const;
  std::optional<IoError> cause() const;
};

}  // namespace olv::model_server
