#include "src/utils/detect_language.h"

#include <array>
#include <cstdio>  // the detector's header uses FILE without including it

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

namespace olv::utils {
namespace {

// A result whose lead over the runner-up (as a share of the text given to the
// three languages) is below this counts as undetected.
constexpr double kMinimumRelativeDistance = 0.12;

struct Candidate {
  Language language;
  CLD2::Language code;
};

constexpr std::array<Candidate, 3> kCandidates{{
    {Language::dutch, CLD2::DUTCH},
    {Language::english, CLD2::ENGLISH},
    {Language::italian, CLD2::ITALIAN},
}};

}  // namespace

std::string_view language_name(Language language) {
  switch (language) {
    case Language::dutch: return "Dutch";
    case Language::english: return "English";
    case Language::italian: return "Italian";
  }
  return "English";
}

Language detect_language(std::string_view text) {
  // No language priors: raising the three languages' priors let a prior
  // outweigh the text itself ("Hello" came back Italian). The detector's own
  // scores decide, and the lead rule below turns a close call into English.
  CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
  CLD2::Language top3[3];
  int percent3[3];
  double scores3[3];
  int text_bytes = 0;
  bool reliable = false;
  int valid_prefix = 0;
  CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), static_cast<int>(text.size()), true, &hints,
                                          CLD2::kCLDFlagBestEffort, top3, percent3, scores3, nullptr,
                                          &text_bytes, &reliable, &valid_prefix);
  if (!reliable) return Language::english;

  // Share of the text per candidate; languages outside the set are ignored.
  std::array<int, kCandidates.size()> percent{};
  int total = 0;
  for (int i = 0; i < 3; ++i) {
    for (std::size_t c = 0; c < kCandidates.size(); ++c) {
      if (top3[i] == kCandidates[c].code) {
        percent[c] += percent3[i];
        total += percent3[i];
      }
    }
  }
  if (total == 0) return Language::english;

  std::size_t best = 0;
  for (std::size_t c = 1; c < percent.size(); ++c) {
    if (percent[c] > percent[best]) best = c;
  }
  int runner_up = 0;
  for (std::size_t c = 0; c < percent.size(); ++c) {
    if (c != best && percent[c] > runner_up) runner_up = percent[c];
  }
  const double lead = static_cast<double>(percent[best] - runner_up) / total;
  if (lead < kMinimumRelativeDistance) return Language::english;
  return kCandidates[best].language;
}

}  // namespace olv::utils
