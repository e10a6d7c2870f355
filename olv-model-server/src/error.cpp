/*
 * Turns a ModelServerError into display text and finds the I/O error beneath it. Both work on the
 * alternative that the variant currently holds, and process and client errors answer for
 * themselves.
 */
#include "olv-model-server/src/error.h"

#include "platform/url/utf8.h"

namespace olv::model_server {

// Codes of the generic and system categories are errno values on POSIX and keep their number; for
// another category the number would mean something else, so only its message is kept.
ModelServerError ModelServerError::file_system(std::string_view operation, std::filesystem::path path,
                                               const std::error_code& error) {
  IoError io = error.category() == std::generic_category() || error.category() == std::system_category()
                   ? IoError::from_errno(error.value())
                   : IoError::of_kind(IoKind::other, error.message());
  return FileSystem{operation, std::move(path), std::move(io)};
}

std::string ModelServerError::to_string() const {
  // There is no catch-all overload, so a new alternative in the variant does not compile until it
  // gets its text here.
  struct Visitor {
    std::string operator()(const ProcessError& e) const { return e.to_string(); }
    std::string operator()(const ClientError& e) const { return e.to_string(); }
    std::string operator()(const InvalidConfig& e) const {
      return "invalid " + std::string(e.field) + ": " + e.reason;
    }
    std::string operator()(const BackendUnavailable& e) const {
      return std::string(e.what) + " is unavailable on " + std::string(e.os) + "/" + std::string(e.arch) + ": " +
             e.reason;
    }
    std::string operator()(const BuildFailed& e) const { return "build failed: " + e.text; }
    std::string operator()(const ServerLaunch& e) const { return "server launch failed: " + e.text; }
    std::string operator()(const DownloadFailed& e) const { return "download failed: " + e.text; }
    std::string operator()(const Internal& e) const { return "internal error: " + e.text; }
    std::string operator()(const Fingerprint& e) const { return "fingerprint mismatch: " + e.reason; }
    std::string operator()(const FileSystem& e) const {
      // A path may hold arbitrary bytes, so it is made valid UTF-8 before it enters the message.
      return std::string(e.operation) + " failed for '" + olv::url::sanitize_utf8(e.path.string()) + "'";
    }
  };
  return std::visit(Visitor{}, value);
}

// The order does not matter, as only one alternative can be held.
std::optional<IoError> ModelServerError::cause() const {
  if (auto* e = get<ProcessError>()) return e->cause();
  if (auto* e = get<ClientError>()) return e->cause();
  if (auto* e = get<FileSystem>()) return e->source;
  return std::nullopt;
}

}  // namespace olv::model_server
