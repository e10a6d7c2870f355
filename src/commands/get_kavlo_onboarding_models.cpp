// get_kavlo_onboarding_models: detects the machine, loads the model
// catalogue, analyses every model that has a GGUF source, ranks the entries
// with built-in knowledge about model families and picks one model per size
// tier. The computation runs on the worker pool.

#include "src/commands/get_kavlo_onboarding_models.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "kavlo-core/src/models/catalogue.h"
#include "platform/docstore/lower.h"
#include "platform/runtime/spawn.h"
#include "kavlo-core/src/hub_address.h"

namespace olv::commands::kavlo_onboarding {
namespace {

using kavlo::fit::FitLevel;
using kavlo::fit::ModelFit;
using kavlo::models::Capability;
using kavlo::models::LlmModel;

// Plain substring search, case-sensitive: the text has to be lower-cased (or upper-cased) to suit
// the words.
bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }
bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return has(text, w); });
}

// Text searched for release, freshness, publisher and popularity words. The name is lower-cased,
// so those words must be written in lower case.
std::string rank_text(const OnboardingModelEntry& e) {
  return docstore::to_lower(e.name) + " " + e.short_name + " " + e.huggingface_repo;
}
// Like rank_text but without the repository, so a repository's name can't affect the family or the
// chat signal.
std::string name_text(const OnboardingModelEntry& e) { return docstore::to_lower(e.name) + " " + e.short_name; }

struct ReleaseRow {
  std::initializer_list<std::string_view> words;
  int year;
  unsigned month, day;
};

// Looks up a release date by the first row with a word in the text, so special names must stand
// above general ones. "llama-3.1-8b" also contains "llama-3" and would get 2024-04-18 instead of
// 2024-07-23 if that row came first. No match gives no date.
std::optional<std::chrono::sys_days> release_date_of(std::string_view text) {
  static const ReleaseRow rows[] = {
      {{"qwen3.6", "qwen3.5"}, 2026, 2, 1},     {{"qwen3"}, 2025, 4, 29},
      {{"qwen2.5", "qwen-2.5"}, 2024, 9, 19},   {{"gemma-4", "gemma4"}, 2026, 2, 1},
      {{"gemma-3", "gemma3"}, 2025, 3, 12},     {{"gemma-2", "gemma2"}, 2024, 6, 27},
      {{"phi-4", "phi4"}, 2024, 12, 12},        {{"llama-3.3", "llama3.3"}, 2024, 12, 6},
      {{"llama-3.2", "llama3.2"}, 2024, 9, 25}, {{"llama-3.1", "llama3.1"}, 2024, 7, 23},
      {{"mistral-small"}, 2025, 2, 17},         {{"deepseek"}, 2025, 1, 20},
      {{"llama-3", "llama3"}, 2024, 4, 18},     {{"mistral-7b-v0.3"}, 2024, 5, 22},
      {{"mistral-7b-v0.2"}, 2024, 3, 23},       {{"mistral-7b-v0.1"}, 2023, 9, 27},
      {{"llama-2", "llama2"}, 2023, 7, 18},
  };
  for (const auto& row : rows) {
    if (has_any(text, row.words)) return date(row.year, row.month, row.day);
  }
  return std::nullopt;
}

struct Points {
  std::optional<std::string> label;
  double points = 0;
};

// Scores the model family by fixed word groups, independent of today's date. Order matters here
// too: "llama-3.2" must be tested before "llama-3", or it would score 9 instead of 14. Without a
// match there is no label and 0 points.
Points freshness_of(std::string_view text) {
  if (has_any(text, {"qwen3", "gemma-3", "phi-4"})) return {"recent", 18};
  if (has_any(text, {"llama-3.3", "llama-3.2", "llama-3.1", "mistral-small", "deepseek"})) return {"newer", 14};
  if (has_any(text, {"llama-3", "qwen2.5", "gemma-2"})) return {"maintained", 9};
  if (has_any(text, {"llama-2", "mistral-7b-v0.1"})) return {"legacy", -8};
  return {};
}

// Maps an age in days to an index into kBucketLabels, where lower is newer. The limits are
// exclusive: 92 days gives 0, 93 gives 1. An unknown age gives 6 and so ranks behind even the
// oldest dated model.
int age_bucket(std::optional<std::int64_t> days) {
  if (!days) return 6;
  if (*days < 93) return 0;
  if (*days < 184) return 1;
  if (*days < 366) return 2;
  if (*days < 731) return 3;
  if (*days < 1096) return 4;
  return 5;
}

// Index-aligned with age_bucket; pick_tiers also counts on 6 being the last bucket.
constexpr std::string_view kBucketLabels[] = {"under_3_months", "under_6_months", "under_1_year", "under_2_years",
                                              "under_3_years",  "older",          "unknown"};

// The total order of doubles: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double v) {
  std::int64_t bits = std::bit_cast<std::int64_t>(v);
  // For a negative value the shift yields 63 one bits, so the xor flips everything but the sign
  // and larger magnitudes sort lower. Positive values stay as they are. For example, -0 becomes -1
  // and +0 stays 0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

std::string iso_date(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

// Fills the fields that come from the catalogue and the fit analysis; date_entry and rank_entry
// add the rest. The model must have at least one GGUF source, because the first one is read
// without a check.
OnboardingModelEntry make_entry(const LlmModel& m, const kavlo::hardware::SystemSpecs& specs,
                                std::optional<std::uint32_t> context_limit, const std::string& hub_url) {
  const ModelFit fit = ModelFit::analyze_with_context_limit(m, specs, context_limit);
  const bool compatible = kavlo::fit::backend_compatible(m, specs);
  OnboardingModelEntry e;
  e.id = m.name + ":" + m.quantization;
  e.name = m.name;
  e.short_name = short_name(m.name);
  e.parameter_count = m.parameter_count;
  e.parameters_raw = m.parameters_raw;
  e.quantization = m.quantization;
  e.context_length = m.context_length;
  e.fit_level = fit_level_to_string(fit.fit_level);
  e.run_mode = docstore::to_lower(kavlo::fit::to_string(fit.run_mode));
  e.score = fit.score;
  e.estimated_tps = fit.estimated_tps;
  e.memory_required_gb = fit.memory_required_gb;
  e.memory_available_gb = fit.memory_available_gb;
  e.utilization_pct = fit.utilization_pct;
  e.notes = fit.notes;
  // Both are needed: a model that fits in memory is still unsupported if its backend does not suit
  // the machine.
  e.supported = compatible && fit.fit_level != FitLevel::TooTight;
  e.backend_compatible = compatible;
  e.huggingface_repo = m.gguf_sources.front().repo;
  // Without a repository name the model name serves as the path on the hub.
  e.huggingface_url = hub_url + "/" + (e.huggingface_repo.empty() ? m.name : e.huggingface_repo);
  e.supports_vision = m.has(Capability::vision);
  e.supports_tool_use = m.has(Capability::tool_use);
  e.recommended_settings = m.recommended_settings;
  e.recommended_settings_source = m.recommended_settings_source;
  e.recommended_settings_notes = m.recommended_settings_notes;
  return e;
}

// Sets the release fields from rank_text, so make_entry must have run. Without a known date only
// the bucket is set, to "unknown".
void date_entry(OnboardingModelEntry& e, std::chrono::sys_days today) {
  const auto released = release_date_of(rank_text(e));
  if (!released) {
    e.release_age_bucket = std::string(kBucketLabels[6]);
    return;
  }
  e.release_date = iso_date(*released);
  const std::int64_t age = (today - *released).count();
  // A release date after today counts as age 0, which puts the model in the newest bucket.
  e.release_age_days = std::max<std::int64_t>(age, 0);
  e.release_age_bucket = std::string(kBucketLabels[age_bucket(e.release_age_days)]);
}

// Computes the recommendation score and the reason labels. It needs the fields of make_entry and
// the age of date_entry. Example: a supported, compatible "qwen2.5-7b-instruct" in Q4_K_M with
// score 80, a "good" fit and no tool use has base 80 + 18 + 16 + 35 + 10 + 14 + 22 = 195.
// Freshness 9 and popularity 18 make 222, and the size bonus 234.
void rank_entry(OnboardingModelEntry& e) {
  const std::string text = rank_text(e);
  e.trusted_publisher = has_any(text, {"qwen", "meta-llama", "mistral", "mistralai", "google", "gemma", "microsoft",
                                       "tolvaneth", "unsloth", "lmstudio-community", "deepseek"});
  const Points fresh = freshness_of(text);
  e.freshness_bucket = fresh.label;
  double popularity = 0;
  if (has_any(text, {"qwen", "llama", "gemma", "mistral"})) {
    // Fixed figures per family group, not measured counts; a model outside both groups keeps them
    // unset.
    e.popularity_downloads = 1000000;
    e.popularity_likes = 1000;
    popularity = 18;
  } else if (has_any(text, {"phi", "deepseek"})) {
    e.popularity_downloads = 250000;
    e.popularity_likes = 500;
    popularity = 13;
  } else {
    popularity = e.trusted_publisher ? 8 : 0;
  }
  const double discouraged =
      has_any(text, {"uncensored", "roleplay", "merge", "experimental", "abliterated", "test", "random"}) ? 18 : 0;
  // Compares the strings made by fit_level_to_string; any other text, "too_tight" included, costs
  // 40 points.
  const double fit_points = e.fit_level == "perfect" ? 24 : e.fit_level == "good" ? 18 : e.fit_level == "marginal" ? 5 : -40;
  const double quant_points = quantization_score(e.quantization);
  const bool chat = has_chat_or_instruct_signal(e);

  double base = e.score + fit_points + quant_points;
  if (e.supported) base += 35;
  if (e.backend_compatible) base += 10;
  if (e.trusted_publisher) base += 14;
  if (chat) base += 22;
  if (e.supports_tool_use) base += 4;
  double total = (fresh.points + popularity - discouraged) + base;
  // An unknown parameter count becomes 0, which earns neither the bonus for up to 14 billion nor
  // the deduction above 32 billion.
  const double billions = e.parameters_raw ? static_cast<double>(*e.parameters_raw) / 1'000'000'000.0 : 0.0;
  if (billions > 0 && billions <= 14) {
    total += 12;
  } else if (billions > 32) {
    total -= 12;
  }
  e.recommendation_score = total;

  auto& reasons = e.recommendation_reasons;
  if (e.supported && (e.fit_level == "perfect" || e.fit_level == "good")) reasons.emplace_back("good_fit");
  // The limit admits both family groups above (18 and 13) but not the 8 points a publisher match
  // alone gives.
  if (popularity >= 13) reasons.emplace_back("popular");
  // 14 points also cover the "newer" group, so this reason is wider than the "recent" freshness
  // label.
  if (fresh.points >= 14) reasons.emplace_back("recent");
  // Uses the same day limits as age_bucket. Ages from 731 days and unknown ages add no reason.
  if (e.release_age_days) {
    const auto days = *e.release_age_days;
    if (days < 93) {
      reasons.emplace_back("very_recent_release");
    } else if (days < 184) {
      reasons.emplace_back("recent_release");
    } else if (days < 366) {
      reasons.emplace_back("released_this_year");
    } else if (days < 731) {
      reasons.emplace_back("released_under_2_years");
    }
  }
  if (e.trusted_publisher) reasons.emplace_back("trusted");
  if (chat) reasons.emplace_back("chat_tuned");
  if (quant_points >= 16) reasons.emplace_back("good_quantization");
}

// A size class with its test on the raw parameter count, where 0 stands for unknown.
struct Tier {
  std::string_view name;
  bool (*accepts)(std::uint64_t);
};

// The ranges overlap on purpose of the tests: 4 billion passes small and medium, 12 billion passes
// medium and large, and 0 passes all three. Only the list of picked ids keeps one model from
// filling several tiers.
constexpr Tier kTiers[] = {
    {"small", [](std::uint64_t p) { return p <= 8'000'000'000ULL; }},
    {"medium", [](std::uint64_t p) { return p <= 16'000'000'000ULL; }},
    {"large", [](std::uint64_t p) { return p == 0 || p > 8'000'000'000ULL; }},
};

// Picks at most one model per tier, in the order of kTiers, and never the same id twice. The
// candidates must be sorted by recommendation_sort, because the first match wins.
std::vector<TierRecommendation> pick_tiers(const std::vector<OnboardingModelEntry>& candidates) {
  std::vector<TierRecommendation> picks;
  std::vector<std::string> picked_ids, picked_families;
  auto picked = [](const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  for (const Tier& tier : kTiers) {
    if (candidates.empty()) break;
    const OnboardingModelEntry* choice = nullptr;
    // The age bucket is the outer loop, so newness outweighs variety. If the only unpicked match
    // in bucket 2 is a second qwen model, it is taken before a gemma model in bucket 3.
    for (int bucket = 0; bucket <= 6 && !choice; ++bucket) {
      // The first pass skips families already picked; the second allows them again within the same
      // bucket.
      for (bool family_test : {true, false}) {
        for (const auto& c : candidates) {
          if (!tier.accepts(c.parameters_raw.value_or(0)) || age_bucket(c.release_age_days) != bucket ||
              picked(picked_ids, c.id) || (family_test && picked(picked_families, family_key(c)))) {
            continue;
          }
          choice = &c;
          break;
        }
        if (choice) break;
      }
    }
    // No candidate of the right size is left, so the best unpicked one of any size fills the tier.
    if (!choice) {
      for (const auto& c : candidates) {
        if (!picked(picked_ids, c.id)) {
          choice = &c;
          break;
        }
      }
    }
    // Every candidate is already used, so the answer has fewer picks than tiers.
    if (!choice) continue;
    picked_families.push_back(family_key(*choice));
    picked_ids.push_back(choice->id);
    picks.push_back({std::string(tier.name), *choice});
  }
  return picks;
}

}  // namespace

std::chrono::sys_days date(int year, unsigned month, unsigned day) {
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  // Catches a mistyped table row such as 30 February. Dates are built during the lookup, so a bad
  // row throws only when a model matches it.
  if (!ymd.ok()) throw std::logic_error("static release date must be valid");
  return std::chrono::sys_days(ymd);
}

// The part after the last slash: "org/model-7b" gives "model-7b", and a name without a slash is
// returned whole.
std::string short_name(std::string_view name) {
  const auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The key pick_tiers uses to vary its picks. The first known family in the list wins, so a name
// with both "deepseek" and "qwen" counts as qwen.
std::string family_key(const OnboardingModelEntry& e) {
  const std::string text = name_text(e);
  for (std::string_view family : {"qwen", "llama", "mistral", "gemma", "phi", "deepseek"}) {
    if (has(text, family)) return std::string(family);
  }
  const std::string lower = docstore::to_lower(e.short_name);
  // Otherwise the first piece of the short name is the family: "Yi-34B" gives "yi". Without a
  // separator the whole name is used.
  return lower.substr(0, lower.find_first_of(" -_"));
}

double quantization_score(std::string_view quantization) {
  std::string upper(quantization);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  // The longer names must be tested first: "Q4_K_M" also contains "Q4" and would otherwise get 8
  // instead of 16. "Q4_0" does get 8, and an unlisted name such as "Q3_K_M" gets 0.
  if (has_any(upper, {"Q4_K_M", "Q5_K_M"})) return 16;
  if (has_any(upper, {"Q6_K", "Q8_0"})) return 10;
  if (has_any(upper, {"Q4", "Q5"})) return 8;
  if (has_any(upper, {"F16", "F32"})) return -12;
  return 0;
}

// rank_entry compares these texts, so a changed spelling here must be changed there too.
std::string fit_level_to_string(FitLevel level) {
  switch (level) {
    case FitLevel::Perfect: return "perfect";
    case FitLevel::Good: return "good";
    case FitLevel::Marginal: return "marginal";
    case FitLevel::TooTight: return "too_tight";
  }
  // Reached only for a value outside the enumerators, which is treated as the worst fit.
  return "too_tight";
}

bool has_chat_or_instruct_signal(const OnboardingModelEntry& e) {
  return has_any(name_text(e), {"instruct", "chat", "it", "assistant"});
}

// Puts supported models first, then newer ones, then higher scores. The release age comes before
// the recommendation score, so the score decides only between models of equal age, or between
// undated ones.
bool recommendation_sort(const OnboardingModelEntry& a, const OnboardingModelEntry& b) {
  if (a.supported != b.supported) return a.supported;
  const int bucket_a = age_bucket(a.release_age_days), bucket_b = age_bucket(b.release_age_days);
  if (bucket_a != bucket_b) return bucket_a < bucket_b;
  // An unknown age becomes the largest number, so two undated models tie here and go on to the
  // scores.
  const auto days_a = a.release_age_days.value_or(std::numeric_limits<std::int64_t>::max());
  const auto days_b = b.release_age_days.value_or(std::numeric_limits<std::int64_t>::max());
  if (days_a != days_b) return days_a < days_b;
  for (auto [x, y] : {std::pair{a.recommendation_score, b.recommendation_score}, std::pair{a.score, b.score},
                      std::pair{a.estimated_tps, b.estimated_tps}}) {
    // Comparing keys instead of doubles keeps the order consistent even with NaN, which
    // std::stable_sort needs. Higher values come first.
    const auto kx = total_order_key(x), ky = total_order_key(y);
    if (kx != ky) return kx > ky;
  }
  return a.short_name < b.short_name;
}

// The hub address is read here at once, while the three functions run later, when build_response
// calls them.
Sources Sources::system() {
  return Sources{
      .detect = [] { return kavlo::hardware::SystemSpecs::detect(); },
      .catalogue = [] { return kavlo::models::ModelDatabase::create(); },
      .today = [] { return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); },
      .hub_url = kavlo::hub_base_url(),
  };
}

std::expected<KavloOnboardingResponse, std::string> build_response(std::optional<std::uint32_t> context_limit,
                                                                   const Sources& sources) {
  const auto specs = sources.detect();
  auto catalogue = sources.catalogue();
  if (!catalogue) return std::unexpected(catalogue.error());
  // Read once, so every entry is dated against the same day.
  const auto today = sources.today();

  KavloOnboardingResponse response;
  for (const LlmModel& m : catalogue->models) {
    // This check is what lets make_entry read the first source.
    if (!m.gguf_sources.empty()) response.all_models.push_back(make_entry(m, specs, context_limit, sources.hub_url));
  }
  // Dating must come before ranking, which reads the age for its reasons, and both before the
  // sort, which compares age and score.
  for (auto& e : response.all_models) date_entry(e, today);
  for (auto& e : response.all_models) rank_entry(e);
  std::stable_sort(response.all_models.begin(), response.all_models.end(), recommendation_sort);

  std::vector<OnboardingModelEntry> candidates;
  // Unsupported models stay in all_models but can never be recommended for a tier.
  std::copy_if(response.all_models.begin(), response.all_models.end(), std::back_inserter(candidates),
               [](const OnboardingModelEntry& e) { return e.supported; });
  std::stable_sort(candidates.begin(), candidates.end(), recommendation_sort);
  response.recommendations = pick_tiers(candidates);
  return response;
}

command_bindings::Answer answer(std::optional<std::uint32_t> context_limit, Sources sources) {
  // The task owns its sources, so nothing in it refers back to the caller.
  auto task = runtime::spawn_joinable(
      [context_limit, sources = std::move(sources)] { return build_response(context_limit, sources); });
  auto joined = task.join();
  // There are two layers of failure: the outer one is the task itself, the inner one the catalogue
  // error from build_response. Both get the same message prefix.
  if (!joined) {
    const std::string why = joined.error().message.empty() ? "the task did not run" : joined.error().message;
    return command_bindings::fail("Failed to join kavlo analysis task: " + why);
  }
  if (!*joined) return command_bindings::fail("Failed to join kavlo analysis task: " + joined->error());
  return json::to_ordered(**joined);
}

OLV_JSON_FIELDS_IO(OnboardingModelEntry)
OLV_JSON_FIELDS_IO(TierRecommendation)
OLV_JSON_FIELDS_IO(KavloOnboardingResponse)

}  // namespace olv::commands::kavlo_onboarding

namespace olv::commands {

command_bindings::Answer get_kavlo_onboarding_models(command_bindings::CommandContext&,
                                                     const command_bindings::Args& args) {
  // A missing contextLimit is passed on as no value and reaches the fit analysis that way.
  return kavlo_onboarding::answer(args.get<std::optional<std::uint32_t>>("contextLimit"),
                                  kavlo_onboarding::Sources::system());
}

}  // namespace olv::commands
