/*
 * Keeps one JSON file per download session in folder_, named after the session id and listing its
 * temporary files. remember first strips the session's paths from the other records and then
 * writes its own; recall reads a record back and forget deletes it. All three check the id with
 * is_download_id before a path is built from it. remember and forget hold g_records_mutex, while
 * recall reads without it and relies on records being replaced by rename.
 */
#include "src/download_manager/partial_files.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/json/detail/utf8.h"
#include "platform/json/format.h"
#include "platform/json/read.h"
#include "platform/json/write.h"
#include "platform/log/log.h"
#include "src/utils/read_regular_file.h"

namespace olv::download_manager {

OLV_JSON_FIELDS_IO(SessionPartialFiles)

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordsLog = "download_manager";
constexpr std::string_view kExtension = ".json";
// Far above what a session's few paths take; a bigger file is not ours.
constexpr std::uint64_t kRecordLimit = 1 << 20;

// Taking files over rewrites other sessions' records: one change at a time.
std::mutex g_records_mutex;

// A file that cannot be read gives no value silently, since a session may simply have no record;
// text that does not parse is also logged.
std::optional<SessionPartialFiles> read_record(const fs::path& path) {
  auto text = utils::read_regular_file(path.native(), kRecordLimit);
  if (!text) return std::nullopt;
  auto record = json::read_text<SessionPartialFiles>(*text);
  if (!record) {
    log::warn(kRecordsLog, "Unreadable download session record {}: {}", path.string(), record.error().message());
    return std::nullopt;
  }
  return std::move(*record);
}

}  // namespace

// "download_00000000000000ff" passes with 9 + 16 characters; upper-case digits, slashes and dots
// do not, so path_of stays inside folder_.
bool is_download_id(std::string_view id) {
  constexpr std::string_view prefix = "download_";
  if (!id.starts_with(prefix) || id.size() != prefix.size() + 16) return false;
  return std::all_of(id.begin() + prefix.size(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path PartialFileRecords::path_of(const std::string& id) const { return folder_ / (id + std::string(kExtension)); }

// Written beside the record and renamed over it, so a record is whole or
// absent.
bool PartialFileRecords::write(const std::string& id, const SessionPartialFiles& record) const {
  const fs::path target = path_of(id);
  fs::path part = target;
  // In the same folder, so the rename stays within one file system. A leftover has the extension
  // ".part", which the scan in remember skips.
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << json::dump(write_json(record));
    // Closing flushes the buffer, so the test below also catches an error that appears only at
    // that point, such as a full disk.
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(part, ec);
      log::warn(kRecordsLog, "Could not write the download session record {}", target.string());
      return false;
    }
  }
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) {
    log::warn(kRecordsLog, "Could not write the download session record {}: {}", target.string(), ec.message());
    fs::remove(part, ec);
    return false;
  }
  return true;
}

void PartialFileRecords::remember(const std::string& id, const std::vector<fs::path>& temporary_files) const {
  if (!is_download_id(id)) return;
  // Held across the scan and all rewrites. write() does not lock, because this mutex is not
  // recursive.
  std::lock_guard lock(g_records_mutex);
  SessionPartialFiles record;
  for (const auto& path : temporary_files) {
    // JSON text is UTF-8, so a path that is not is left out and recall will not return it.
    if (json::detail::is_valid_utf8(path.native())) record.temporary_files.push_back(path.native());
  }
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) {
    log::warn(kRecordsLog, "Could not create {}: {}", folder_.string(), ec.message());
    return;
  }
  // Earlier sessions of the same files give them up.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path other = it->path();
    const std::string other_id = other.stem().native();
    if (other.extension() != kExtension || other_id == id || !is_download_id(other_id)) continue;
    auto earlier = read_record(other);
    if (!earlier) continue;
    auto& files = earlier->temporary_files;
    // With an earlier list of a and b and a new one of b and c, the earlier record keeps only a.
    // If it held just b, nothing remains and its file is deleted.
    const auto kept = std::remove_if(files.begin(), files.end(), [&](const std::string& f) {
      return std::find(record.temporary_files.begin(), record.temporary_files.end(), f) !=
             record.temporary_files.end();
    });
    if (kept == files.end()) continue;
    files.erase(kept, files.end());
    if (files.empty()) {
      // A separate error code: the loop condition tests `ec`, so a failed deletion stored there
      // would end the scan early.
      std::error_code removed;
      fs::remove(other, removed);
    } else {
      write(other_id, *earlier);
    }
  }
  write(id, record);
}

std::optional<std::vector<fs::path>> PartialFileRecords::recall(const std::string& id) const {
  if (!is_download_id(id)) return std::nullopt;
  auto record = read_record(path_of(id));
  if (!record) return std::nullopt;
  // A record with an empty list gives an empty vector, which differs from the missing value for no
  // readable record.
  std::vector<fs::path> out;
  for (auto& file : record->temporary_files) out.emplace_back(std::move(file));
  return out;
}

void PartialFileRecords::forget(const std::string& id) const {
  if (!is_download_id(id)) return;
  std::lock_guard lock(g_records_mutex);
  std::error_code ec;
  // Removing a record that does not exist is no error, so forgetting twice does no harm; other
  // errors are ignored.
  fs::remove(path_of(id), ec);
}

}  // namespace olv::download_manager
