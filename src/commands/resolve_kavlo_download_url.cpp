// resolve_kavlo_download_url: lists a recommended model's hub repository,
// picks the model file for the memory budget and the projector file, and
// compares what was found with the catalogue's vision claim. The blocking
// work runs on the worker pool.

#include "src/commands/resolve_kavlo_download_url.h"

#include <algorithm>

#include "kavlo-core/src/providers/llama_cpp.h"
#include "platform/runtime/spawn.h"
#include "platform/url/percent_encode.h"
#include "kavlo-core/src/hub_address.h"

namespace olv::commands::kavlo_download {

using kavlo::providers::LlamaCppProvider;
using kavlo::providers::RepoFile;

Sources Sources::system() {
  return {.hub_url = kavlo::hub_base_url(),
          .list = [](std::string_view repo) { return LlamaCppProvider::list_repo_gguf_files(repo); },
          .catalogue = [] { return kavlo::models::ModelDatabase::create(); }};
}

bool is_mmproj_filename(std::string_view path) {
  constexpr std::string_view kWord = "mmproj";
  if (path.size() < kWord.size()) return false;
  for (std::size_t i = 0; i + kWord.size() <= path.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < kWord.size() && same; ++j) {
      char c = path[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == kWord[j];
    }
    if (same) return true;
  }
  return false;
}

std::optional<std::string> select_mmproj_file(const std::vector<RepoFile>& files) {
  const RepoFile* best = nullptr;
  for (const RepoFile& f : files) {
    if (!is_mmproj_filename(f.path)) continue;
    // Strictly smaller only: of equal paths the first one stays, as a stable sort keeps it.
    if (!best || f.path.size() < best->path.size() ||
        (f.path.size() == best->path.size() && f.path < best->path)) {
      best = &f;
    }
  }
  if (!best) return std::nullopt;
  return best->path;
}

std::string huggingface_download_url(std::string_view hub_url, std::string_view repo, std::string_view path) {
  std::string out(hub_url);
  out += '/';
  out += repo;
  out += "/resolve/main/";
  out += url::percent_encode_unreserved(path);
  return out;
}

std::string repo_scoped_output_file(std::string_view repo, std::string_view path) {
  std::string out;
  out.reserve(repo.size() + path.size() + 8);
  for (char c : repo) {
    if (c == '/') {
      out += "--";
    } else {
      out += c;
    }
  }
  out += '/';
  out += path;
  return out;
}

bool catalogue_claims_vision(const kavlo::models::ModelDatabase& catalogue, std::string_view repo) {
  for (const auto& model : catalogue.models) {
    const bool lists = std::any_of(model.gguf_sources.begin(), model.gguf_sources.end(),
                                   [&](const kavlo::models::GgufSource& s) { return s.repo == repo; });
    if (!lists) continue;
    if (std::find(model.capabilities.begin(), model.capabilities.end(), kavlo::models::Capability::vision) !=
        model.capabilities.end()) {
      return true;
    }
  }
  return false;
}

std::optional<OnboardingModelAssetBundle> resolve_download_assets_from_repo_files(std::string_view hub_url,
                                                                                  std::string_view repo,
                                                                                  const std::vector<RepoFile>& files,
                                                                                  double budget_gb,
                                                                                  bool claims_vision) {
  std::vector<RepoFile> model_files;
  std::copy_if(files.begin(), files.end(), std::back_inserter(model_files),
               [](const RepoFile& f) { return !is_mmproj_filename(f.path); });
  if (model_files.empty()) return std::nullopt;
  // Nothing fits: the first model file, whatever its size. A split model is
  // answered by its first part only.
  auto best = LlamaCppProvider::select_best_gguf(model_files, budget_gb);
  const std::string chosen = best ? best->path : model_files.front().path;
  const auto mmproj = select_mmproj_file(files);

  OnboardingModelAssetBundle bundle;
  bundle.model = {huggingface_download_url(hub_url, repo, chosen), repo_scoped_output_file(repo, chosen)};
  if (mmproj) {
    bundle.mmproj = OnboardingModelAsset{huggingface_download_url(hub_url, repo, *mmproj),
                                         repo_scoped_output_file(repo, *mmproj)};
  }
  bundle.supports_vision = mmproj.has_value();
  bundle.claims_vision_support = claims_vision;
  bundle.missing_mmproj_for_claimed_vision = claims_vision && !mmproj;
  return bundle;
}

std::expected<std::optional<OnboardingModelAssetBundle>, std::string> resolve_download_assets(
    std::string_view repo, double budget_gb, const Sources& sources) {
  const std::vector<RepoFile> files = sources.list(repo);
  auto catalogue = sources.catalogue();
  if (!catalogue) return std::unexpected(std::move(catalogue.error()));
  return resolve_download_assets_from_repo_files(sources.hub_url, repo, files, budget_gb,
                                                 catalogue_claims_vision(*catalogue, repo));
}

command_bindings::Answer answer(std::string repo, double budget_gb, Sources sources) {
  auto task = runtime::spawn_joinable([repo = std::move(repo), budget_gb, sources = std::move(sources)] {
    return resolve_download_assets(repo, budget_gb, sources);
  });
  auto joined = task.join();
  if (!joined) {
    const std::string why = joined.error().message.empty() ? "the task did not run" : joined.error().message;
    return command_bindings::fail("Failed to join kavlo download URL task: " + why);
  }
  if (!*joined) return command_bindings::fail("Failed to join kavlo download URL task: " + joined->error());
  return json::to_ordered(**joined);
}

OLV_JSON_FIELDS_IO(OnboardingModelAsset)
OLV_JSON_FIELDS_IO(OnboardingModelAssetBundle)

}  // namespace olv::commands::kavlo_download

namespace olv::commands {

command_bindings::Answer resolve_kavlo_download_url(command_bindings::CommandContext&,
                                                    const command_bindings::Args& args) {
  return kavlo_download::answer(args.get<std::string>("repo"), args.get<double>("budgetGb"),
                                kavlo_download::Sources::system());
}

}  // namespace olv::commands
