#include <future>

#include "platform/url/utf8.h"
#include "src/extensions/commands/dispatch/families.h"
#include "src/extensions/commands/filesystem/file_dialog.h"
#include "src/extensions/install_request.h"

namespace olv::extensions::host {

namespace {

std::vector<state::FileDialogFilter> read_filters(const json::Value& args) {
  std::vector<state::FileDialogFilter> out;
  if (!args.is_object()) return out;
  auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return out;
  for (const json::Value& f : *filters) {
    if (!f.is_object()) continue;
    auto extensions = f.find("extensions");
    if (extensions == f.end() || !extensions->is_array()) continue;
    state::FileDialogFilter filter{get_str_arg(f, "name").value_or("Files"), {}};
    for (const json::Value& e : *extensions) {
      if (!e.is_string()) continue;
      std::string_view trimmed = url::trim_white_space(e.get_ref<const std::string&>());
      if (!trimmed.empty()) filter.extensions.emplace_back(trimmed);
    }
    if (!filter.extensions.empty()) out.push_back(std::move(filter));
  }
  return out;
}

using Outcome = std::expected<state::FileDialogOutcome, std::string>;

// The sending half of a one-shot channel: dropping it unsent closes the
// channel, which the waiting side reads as an error.
class Sender {
 public:
  explicit Sender(std::shared_ptr<std::promise<Outcome>> promise) : promise_(std::move(promise)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (!sent_) promise_->set_value(std::unexpected(std::string("channel closed")));
  }
  void send(state::FileDialogOutcome outcome) {
    if (std::exchange(sent_, true)) return;
    promise_->set_value(std::move(outcome));
  }

 private:
  std::shared_ptr<std::promise<Outcome>> promise_;
  bool sent_ = false;
};

// The dialog runs on the host's own thread; this worker waits for it while
// other commands go on.
HostAnswer open_file_dialog(const HostRequest& r) {
  state::FileDialogRequest request;
  request.window = r.ctx.window;
  request.multiple = r.args.is_object() && r.args.contains("multiple") && r.args["multiple"].is_boolean() &&
                     r.args["multiple"].get<bool>();
  request.filters = read_filters(r.args);
  const bool multiple = request.multiple;

  auto promise = std::make_shared<std::promise<Outcome>>();
  auto answer = promise->get_future();
  {
    auto sender = std::make_shared<Sender>(std::move(promise));
    r.ctx.host->pick_files(std::move(request), [sender](state::FileDialogOutcome outcome) mutable {
      sender->send(std::move(outcome));
    });
  }
  Outcome outcome = answer.get();
  if (!outcome) return host_fail("file dialog callback failed: " + outcome.error());
  if (!*outcome) return json::Value(nullptr);
  const std::vector<std::string>& paths = **outcome;
  if (r.ctx.state.picked_files) r.ctx.state.picked_files->remember(r.extension_id, paths);
  if (!multiple) return paths.empty() ? json::Value(nullptr) : json::Value(file_path_to_string(paths.front()));
  json::Value out = json::Value::array();
  for (const std::string& p : paths) out.push_back(file_path_to_string(p));
  return out;
}

}  // namespace

std::string file_path_to_string(std::string_view path_bytes) { return url::sanitize_utf8(path_bytes); }

void PickedFiles::remember(std::string_view extension_id, const std::vector<std::string>& path_bytes) {
  std::vector<std::filesystem::path> canonical;
  for (const std::string& p : path_bytes) {
    std::error_code ec;
    auto c = std::filesystem::canonical(std::filesystem::path(p), ec);
    if (!ec) canonical.push_back(std::move(c));
  }
  std::lock_guard lock(mutex_);
  auto& set = picked_[std::string(extension_id)];
  set.insert(canonical.begin(), canonical.end());
}

bool PickedFiles::contains(std::string_view extension_id, const std::filesystem::path& path) const {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return false;
  std::lock_guard lock(mutex_);
  auto it = picked_.find(extension_id);
  return it != picked_.end() && it->second.contains(canonical);
}

void register_file_dialog_host_commands(HostCommandTable& t) { t.bind("open_file_dialog", open_file_dialog); }

}  // namespace olv::extensions::host
