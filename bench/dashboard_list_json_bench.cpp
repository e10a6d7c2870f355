// list_workspace_files' answer for a reply of 100,000 files: our JSON (the
// answer built and written) against libprotobuf's JSON printing of the same
// reply, in the same run. Target: at most 1.5 times libprotobuf's time.
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard_ref.pb.h"
#include "platform/json/write.h"
#include "src/dashboard_commands/workspace_files_json.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 100000;
// The fastest round is kept for each side, which leaves out rounds slowed by other work on the
// machine.
constexpr int kRounds = 5;

template <class F>
double best_seconds(F&& f) {
  // A start value far above any real round, so the first round replaces it.
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const auto began = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - began).count());
  }
  return best;
}

}  // namespace

int main() {
  // The fields vary with i so that optional fields are present in some files and absent in others,
  // as in a real listing.
  olv_dashboard::ListWorkspaceFilesReply ours;
  for (int i = 0; i < kFiles; ++i) {
    olv_dashboard::WorkspaceFileObject f;
    f.id = "workspace_file:" + std::to_string(i);
    f.workspace_id = "workspace:main";
    // File 7 gets parent 7 / 3 = 2; multiples of 3 have no parent.
    if (i % 3) f.parent_id = "workspace_file:" + std::to_string(i / 3);
    f.path = "/projects/report-" + std::to_string(i) + ".pdf";
    f.name = "report-" + std::to_string(i) + ".pdf";
    f.kind = i % 5 ? "file" : "folder";
    f.owner_user_id = "user:alice";
    if (i % 7 == 0) f.extension_id = "ext";
    f.permissions = 7;
    if (i % 2) f.artifact_id = "artifact:" + std::to_string(i);
    if (i % 2) f.content_type = "application/pdf";
    f.file_size = 1000ull * i + 17;
    f.timestamp_created = 1700000000000ull + i;
    f.timestamp_updated = 1700000500000ull + i;
    f.linked_group_ids = {"group:a", "group:b"};
    f.can_read = true;
    f.can_write = i % 2;
    f.can_delete = false;
    ours.files.push_back(std::move(f));
  }
  olv_dashboard::Bytes wire;
  (void)ours.encode(wire);
  // Parsed from our own encoding, so both sides print the same data.
  olv_dashboard_ref::ListWorkspaceFilesReply theirs;
  theirs.ParseFromArray(wire.data(), static_cast<int>(wire.size()));

  std::size_t our_bytes = 0, their_bytes = 0;
  const double our_time = best_seconds([&] {
    // Keeping the size makes use of the result and lets the two outputs be compared in the report.
    our_bytes = olv::json::dump(olv::dashboard_commands::list_workspace_files_answer(ours)).size();
  });
  google::protobuf::util::JsonPrintOptions options;
  // Without this, libprotobuf leaves out plain fields that hold their default, such as can_delete
  // = false, and would have less to write.
  options.always_print_primitive_fields = true;
  const double their_time = best_seconds([&] {
    std::string out;
    (void)google::protobuf::util::MessageToJsonString(theirs, &out, options);
    their_bytes = out.size();
  });
  std::printf("list_workspace_files answer for %d files (best of %d)\n", kFiles, kRounds);
  std::printf("  ours:        %8.1f ms  (%zu bytes)\n", our_time * 1e3, our_bytes);
  std::printf("  libprotobuf: %8.1f ms  (%zu bytes)\n", their_time * 1e3, their_bytes);
  std::printf("  ratio:       %8.2fx (target <= 1.5)\n", our_time / their_time);
  // The ratio is only printed; the exit status is 0 whether or not the target is reached.
  return 0;
}
