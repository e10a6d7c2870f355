#pragma once

// The temporary files each unfinished download session writes, kept on disk
// (one small JSON file per session in a folder of the data folder), because
// the session registry lives in memory: after a restart a session's id still
// finds the partial files that cancelling it must remove.
//
// A temporary file belongs to the session that last started writing it: a
// later session of the same file takes it over from the earlier record.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.h"

namespace olv::download_manager {

// What one session's file holds.
struct SessionPartialFiles {
  std::vector<std::string> temporary_files;

  static constexpr json::Form kJsonForm{.name = "SessionPartialFiles", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("temporary_files", r.temporary_files);
  }
};

json::Status read_json(json::Node n, SessionPartialFiles& out);
json::Ordered write_json(const SessionPartialFiles& record);

// True for the ids new_download_id() makes; only those name a record, so an
// id from outside never becomes another path.
bool is_download_id(std::string_view id);

class PartialFileRecords {
 public:
  explicit PartialFileRecords(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Records the session's temporary files (replacing its earlier record) and
  // drops them from the records of other sessions. Failures are logged: the
  // download itself goes on without a record.
  void remember(const std::string& id, const std::vector<std::filesystem::path>& temporary_files) const;
  // The session's recorded files; none when it has no readable record.
  std::optional<std::vector<std::filesystem::path>> recall(const std::string& id) const;
  void forget(const std::string& id) const;

 private:
  std::filesystem::path path_of(const std::string& id) const;
  bool write(const std::string& id, const SessionPartialFiles& record) const;

  std::filesystem::path folder_;
};

}  // namespace olv::download_manager
