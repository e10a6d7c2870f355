#pragma once

// The onboarding recommendation list: every catalogue model with a GGUF
// source, analysed on this machine, ranked, with one pick per size tier.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavlo-core/src/fit/model_fit.h"
#include "kavlo-core/src/hardware/system_specs.h"
#include "kavlo-core/src/update/cache.h"
#include "platform/json/fields.h"
#include "src/command_bindings/command.h"
#include "src/commands/resolve_kavlo_download_url.h"

namespace olv::commands::kavlo_onboarding {

// A single model candidate shown in the onboarding recommendation list.
struct OnboardingModelEntry {
  std::string id;
  std::string name;
  std::string short_name;
  std::string parameter_count;
  std::optional<std::uint64_t> parameters_raw;
  std::string quantization;
  std::uint32_t context_length = 0;
  std::string fit_level;
  std::string run_mode;
  double score = 0;
  double estimated_tps = 0;
  double memory_required_gb = 0;
  double memory_available_gb = 0;
  double utilization_pct = 0;
  bool supported = false;
  bool backend_compatible = false;
  std::string huggingface_repo;
  std::string huggingface_url;
  std::vector<std::string> notes;
  std::optional<kavlo_download::OnboardingModelAssetBundle> assets;  // never set in this answer
  bool supports_vision = false;
  bool supports_tool_use = false;
  std::optional<kavlo::models::RecommendedSettings> recommended_settings;
  std::optional<std::string> recommended_settings_source;
  std::vector<std::string> recommended_settings_notes;
  double recommendation_score = 0;
  std::vector<std::string> recommendation_reasons;
  std::optional<std::uint64_t> popularity_downloads;
  std::optional<std::uint64_t> popularity_likes;
  std::optional<std::string> freshness_bucket;
  std::optional<std::string> release_date;
  std::optional<std::int64_t> release_age_days;
  std::optional<std::string> release_age_bucket;
  bool trusted_publisher = false;

  static constexpr json::Form kJsonForm{.name = "OnboardingModelEntry", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("short_name", r.short_name);
    f("parameter_count", r.parameter_count);
    f("parameters_raw", r.parameters_raw);
    f("quantization", r.quantization);
    f("context_length", r.context_length);
    f("fit_level", r.fit_level);
    f("run_mode", r.run_mode);
    f("score", r.score);
    f("estimated_tps", r.estimated_tps);
    f("memory_required_gb", r.memory_required_gb);
    f("memory_available_gb", r.memory_available_gb);
    f("utilization_pct", r.utilization_pct);
    f("supported", r.supported);
    f("backend_compatible", r.backend_compatible);
    f("huggingface_repo", r.huggingface_repo);
    f("huggingface_url", r.huggingface_url);
    f("notes", r.notes);
    f("assets", r.assets);
    f("supports_vision", r.supports_vision);
    f("supports_tool_use", r.supports_tool_use);
    f("recommended_settings", r.recommended_settings);
    f("recommended_settings_source", r.recommended_settings_source);
    f("recommended_settings_notes", r.recommended_settings_notes);
    f("recommendation_score", r.recommendation_score);
    f("recommendation_reasons", r.recommendation_reasons);
    f("popularity_downloads", r.popularity_downloads);
    f("popularity_likes", r.popularity_likes);
    f("freshness_bucket", r.freshness_bucket);
    f("release_date", r.release_date);
    f("release_age_days", r.release_age_days);
    f("release_age_bucket", r.release_age_bucket);
    f("trusted_publisher", r.trusted_publisher);
  }
};

// A size tier paired with the model recommendation chosen for that tier.
struct TierRecommendation {
  std::string tier;
  OnboardingModelEntry model;

  static constexpr json::Form kJsonForm{.name = "TierRecommendation", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("tier", r.tier);
    f("model", r.model);
  }
};

// Full onboarding response containing the recommended tiers and the ranked model list.
struct KavloOnboardingResponse {
  std::vector<TierRecommendation> recommendations;
  std::vector<OnboardingModelEntry> all_models;

  static constexpr json::Form kJsonForm{.name = "KavloOnboardingResponse", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("recommendations", r.recommendations);
    f("all_models", r.all_models);
  }
};

json::Status read_json(json::Node n, OnboardingModelEntry& e);
json::Status read_json(json::Node n, TierRecommendation& t);
json::Status read_json(json::Node n, KavloOnboardingResponse& r);
json::Ordered write_json(const OnboardingModelEntry& e);
json::Ordered write_json(const TierRecommendation& t);
json::Ordered write_json(const KavloOnboardingResponse& r);

// What one computation reads from outside; tests replace any of it.
struct Sources {
  std::function<kavlo::hardware::SystemSpecs()> detect;
  std::function<std::expected<kavlo::models::ModelDatabase, std::string>()> catalogue;
  std::function<std::chrono::sys_days()> today;
  std::string hub_url;

  // This machine, the built-in catalogue with the user's cache, UTC today, OLV_HUB_URL.
  static Sources system();
};

// The whole computation, blocking. Fails only when the catalogue cannot be read.
std::expected<KavloOnboardingResponse, std::string> build_response(std::optional<std::uint32_t> context_limit,
                                                                   const Sources& sources);

std::string family_key(const OnboardingModelEntry& e);
std::string short_name(std::string_view name);
double quantization_score(std::string_view quantization);
std::string fit_level_to_string(kavlo::fit::FitLevel level);
bool has_chat_or_instruct_signal(const OnboardingModelEntry& e);
// True when a sorts before b.
bool recommendation_sort(const OnboardingModelEntry& a, const OnboardingModelEntry& b);
std::chrono::sys_days date(int year, unsigned month, unsigned day);

// The command's answer: build_response on the worker pool, its JSON body, or
// "Failed to join kavlo analysis task: <why>" when the task fails.
command_bindings::Answer answer(std::optional<std::uint32_t> context_limit, Sources sources);

}  // namespace olv::commands::kavlo_onboarding

namespace olv::commands {
command_bindings::Answer get_kavlo_onboarding_models(command_bindings::CommandContext& ctx,
                                                     const command_bindings::Args& args);
}
