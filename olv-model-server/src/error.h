/*
 * Defines the one error type that the package's functions return, a variant with one small struct
 * per kind of failure. Code that fails returns such a struct, which converts implicitly; callers
 * test it with is and get, show it with to_string, and reach the I/O error through cause.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "olv-model-server/src/server/ipc/error.h"
#include "olv-model-server/src/server/process/error.h"
#include "olv-model-server/src/server/types/io_error.h"

namespace olv::model_server {

// Every failure of the local model server package. Process and client errors
// are wrapped without adding text.
struct ModelServerError {
  struct InvalidConfig {
    // A view that does not own its text: it must refer to something that outlives the error, such
    // as a string literal. The same holds for the other string_view members here.
    std::string_view field;
    std::string reason;
  };
  struct BackendUnavailable {
    std::string_view what;
    std::string_view os;
    std::string_view arch;
    std::string reason;
  };
  struct BuildFailed {
    std::string text;
  };
  struct ServerLaunch {
    std::string text;
  };
  struct DownloadFailed {
    std::string text;
  };
  struct Internal {
    std::string text;
  };
  struct Fingerprint {
    std::string reason;
  };
  struct FileSystem {
    std::string_view operation;
    std::filesystem::path path;
    // Left out of the display text, so log cause() as well when the reason matters.
    IoError source;
  };

  using Value = std::variant<ProcessError, ClientError, InvalidConfig, BackendUnavailable, BuildFailed, ServerLaunch,
                             DownloadFailed, Internal, Fingerprint, FileSystem>;
  Value value;

  // These constructors are deliberately not explicit, so that a function can write "return
  // FileSystem{...}" directly.
  ModelServerError(ProcessError e) : value(std::move(e)) {}
  ModelServerError(ClientError e) : value(std::move(e)) {}
  ModelServerError(InvalidConfig e) : value(std::move(e)) {}
  ModelServerError(BackendUnavailable e) : value(std::move(e)) {}
  ModelServerError(BuildFailed e) : value(std::move(e)) {}
  ModelServerError(ServerLaunch e) : value(std::move(e)) {}
  ModelServerError(DownloadFailed e) : value(std::move(e)) {}
  ModelServerError(Internal e) : value(std::move(e)) {}
  ModelServerError(Fingerprint e) : value(std::move(e)) {}
  ModelServerError(FileSystem e) : value(std::move(e)) {}

  // For callers that already have an IoError; the overload below converts a std::error_code first.
  static ModelServerError file_system(std::string_view operation, std::filesystem::path path, IoError source) {
    return FileSystem{operation, std::move(path), std::move(source)};
  }
  static ModelServerError file_system(std::string_view operation, std::filesystem::path path,
                                      const std::error_code& error);

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  // Returns null when another alternative is held. The pointer refers into this object and is
  // valid only as long as it lives unchanged.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  // The display text; the I/O source of a FileSystem error is not part of it.
  std::string to_string() const;
  // The underlying I/O error, when there is one.
  std::optional<IoError> cause() const;
};

}  // namespace olv::model_server
