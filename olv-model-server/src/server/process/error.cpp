/*
 * Builds process errors and turns them into text. Each factory sets the kind and the fields
 * belonging to it, leaving the others at their defaults; to_string() and cause() choose by kind
 * which fields to read. A new kind therefore needs a factory, a case in the switch and a decision
 * in cause().
 */
#include "olv-model-server/src/server/process/error.h"

#include "olv-model-server/src/server/types/duration.h"

namespace olv::model_server {

ProcessError ProcessError::command_failed(std::string_view action, IoError source) {
  ProcessError e;
  e.kind = Kind::command_failed;
  e.action = action;
  e.source = std::move(source);
  return e;
}

ProcessError ProcessError::permission_denied(std::string_view action, IoError source) {
  ProcessError e;
  e.kind = Kind::permission_denied;
  e.action = action;
  e.source = std::move(source);
  return e;
}

ProcessError ProcessError::no_such_process(std::string query) {
  ProcessError e;
  e.kind = Kind::no_such_process;
  e.query = std::move(query);
  return e;
}

ProcessError ProcessError::termination_timeout(std::string_view operation, std::chrono::nanoseconds elapsed,
                                               std::vector<std::uint32_t> leftovers) {
  ProcessError e;
  e.kind = Kind::termination_timeout;
  e.operation = operation;
  e.elapsed = elapsed;
  e.leftovers = std::move(leftovers);
  return e;
}

std::string ProcessError::to_string() const {
  switch (kind) {
    case Kind::command_failed:
      return "failed to " + std::string(action) + " process: " + source.to_string();
    case Kind::permission_denied:
      return "insufficient privilege to " + std::string(action) + ": " + source.to_string();
    case Kind::no_such_process:
      return "no matching server process found for " + query;
    // Leftovers 12 and 40 are shown as "[12, 40]", an empty list as "[]".
    case Kind::termination_timeout: {
      std::string pids = "[";
      for (std::size_t i = 0; i < leftovers.size(); ++i) {
        if (i) pids += ", ";
        pids += std::to_string(leftovers[i]);
      }
      pids += "]";
      return std::string(operation) + " exceeded " + duration_debug(elapsed) + "; PIDs still running: " + pids;
    }
  }
  // Reached only when `kind` holds none of the listed values, as each case returns.
  return {};
}

// The other two kinds carry no system error, so their default `source` is not passed off as a
// cause.
std::optional<IoError> ProcessError::cause() const {
  if (kind == Kind::command_failed || kind == Kind::permission_denied) return source;
  return std::nullopt;
}

}  // namespace olv::model_server
