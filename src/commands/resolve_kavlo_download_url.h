#pragma once

// Which files to download for a recommended model: the GGUF model file of its
// hub repository that suits a memory budget and, for vision models, the
// multimodal projector file, each with its download address and its path
// below the models folder.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavlo-core/src/providers/repo_files.h"
#include "kavlo-core/src/update/cache.h"
#include "platform/json/fields.h"
#include "src/command_bindings/command.h"

namespace olv::commands::kavlo_download {

// One file to download.
struct OnboardingModelAsset {
  std::string download_url;
  std::string output_file;  // relative to the models folder

  static constexpr json::Form kJsonForm{.name = "OnboardingModelAsset", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("download_url", r.download_url);
    f("output_file", r.output_file);
  }

  friend bool operator==(const OnboardingModelAsset&, const OnboardingModelAsset&) = default;
};

// The model file and projector file of one recommended model.
struct OnboardingModelAssetBundle {
  OnboardingModelAsset model;
  std::optional<OnboardingModelAsset> mmproj;
  bool supports_vision = false;
  bool claims_vision_support = false;
  bool missing_mmproj_for_claimed_vision = false;

  static constexpr json::Form kJsonForm{.name = "OnboardingModelAssetBundle", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("model", r.model);
    f("mmproj", r.mmproj);
    f("supports_vision", r.supports_vision);
    f("claims_vision_support", r.claims_vision_support);
    f("missing_mmproj_for_claimed_vision", r.missing_mmproj_for_claimed_vision);
  }

  friend bool operator==(const OnboardingModelAssetBundle&, const OnboardingModelAssetBundle&) = default;
};

json::Status read_json(json::Node n, OnboardingModelAsset& a);
json::Status read_json(json::Node n, OnboardingModelAssetBundle& b);
json::Ordered write_json(const OnboardingModelAsset& a);
json::Ordered write_json(const OnboardingModelAssetBundle& b);

// What one resolution reads from outside; tests replace any of it.
struct Sources {
  std::string hub_url;  // no trailing "/"
  std::function<std::vector<kavlo::providers::RepoFile>(std::string_view repo)> list;
  std::function<std::expected<kavlo::models::ModelDatabase, std::string>()> catalogue;

  // OLV_HUB_URL, the hub listing, the built-in catalogue with the user's cache.
  static Sources system();
};

// Any letter case of "mmproj" anywhere in the path, folders included.
bool is_mmproj_filename(std::string_view path);
// The shortest projector path, byte order among equal lengths.
std::optional<std::string> select_mmproj_file(const std::vector<kavlo::providers::RepoFile>& files);
// <hub>/<repo>/resolve/main/<path with every byte but A-Z a-z 0-9 - _ . ~ encoded>.
std::string huggingface_download_url(std::string_view hub_url, std::string_view repo, std::string_view path);
// <repo with "/" as "--">/<path>.
std::string repo_scoped_output_file(std::string_view repo, std::string_view path);
// Whether a catalogue model whose GGUF sources name exactly this repository
// (the first such source of each model) has the vision capability.
bool catalogue_claims_vision(const kavlo::models::ModelDatabase& catalogue, std::string_view repo);

// The bundle for a listing; none when it holds no model file.
std::optional<OnboardingModelAssetBundle> resolve_download_assets_from_repo_files(
    std::string_view hub_url, std::string_view repo, const std::vector<kavlo::providers::RepoFile>& files,
    double budget_gb, bool claims_vision);

// Lists the repository and loads the catalogue; blocking. Fails only when the
// built-in catalogue cannot be read.
std::expected<std::optional<OnboardingModelAssetBundle>, std::string> resolve_download_assets(
    std::string_view repo, double budget_gb, const Sources& sources);

// The command's answer: the resolution on the worker pool, the bundle or
// null, or "Failed to join kavlo download URL task: <why>".
command_bindings::Answer answer(std::string repo, double budget_gb, Sources sources);

}  // namespace olv::commands::kavlo_download

namespace olv::commands {
command_bindings::Answer resolve_kavlo_download_url(command_bindings::CommandContext& ctx,
                                                    const command_bindings::Args& args);
}
