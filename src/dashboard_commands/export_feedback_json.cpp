#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"
#include "olv_dashboard/proto/messages_json.h"
#include "src/dashboard_commands/feedback_json.h"
#include "src/utils/os_error.h"

namespace olv::dashboard_commands {

namespace {

// The export file: the entries in their protocol form, then when and from where.
struct FeedbackExport {
  std::vector<olv_dashboard::FeedbackEntry> entries;
  std::uint64_t exported_at = 0;
  std::string workspace_id;

  static constexpr json::Form kJsonForm{.name = "FeedbackExport", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("entries", r.entries);
    f("exported_at", r.exported_at);
    f("workspace_id", r.workspace_id);
  }
};

std::string os_text(int err) { return utils::os_error_text(std::error_code(err, std::generic_category())); }

// Writes the text next to the target and renames it over the target, so a
// failed write leaves an earlier export whole.
Answer write_export(const std::string& path, const std::string& text, std::size_t count) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  fs::path temp = target;
  temp += ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wbe");
  if (!f)
    return std::unexpected(answer_object({{"error", "file_creation_error"},
                                          {"message", fmt::format("Failed to create file at {}: {}", path,
                                                                  os_text(errno))}}));
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int write_err = errno;
  const bool closed = std::fclose(f) == 0;
  const int close_err = errno;
  if (!written || !closed) {
    std::remove(temp.c_str());
    return std::unexpected(answer_object({{"error", "file_write_error"},
                                          {"message", "Failed to write to file: " +
                                                          os_text(!written ? write_err : close_err)}}));
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::remove(temp.c_str());
    return std::unexpected(answer_object({{"error", "file_creation_error"},
                                          {"message", fmt::format("Failed to create file at {}: {}", path,
                                                                  utils::os_error_text(ec))}}));
  }
  return json::Ordered(count);
}

}  // namespace

// The workspace's feedback as a pretty-printed file at the path the user
// chose; the answer is the number of entries written.
Answer export_feedback_json(CommandContext& ctx, const Args& args) {
  const std::string workspace_id = args.get<std::string>("workspaceId");
  const std::string output_path = args.get<std::string>("outputPath");
  return run_in_frame<op_index("GetFeedbackEntries")>(
      ctx, kFeedbackFrame, args.get<std::string>("token"),
      olv_dashboard::GetFeedbackEntriesObj{workspace_id, std::nullopt, std::nullopt},
      [&](const olv_dashboard::GetFeedbackEntriesReply& r) -> Answer {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        const FeedbackExport doc{r.entries, static_cast<std::uint64_t>(now), workspace_id};
        return write_export(output_path, json::dump_pretty(json::write_fields(doc)), r.entries.size());
      });
}

}  // namespace olv::dashboard_commands
