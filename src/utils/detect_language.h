#pragma once

#include <string_view>

namespace olv::utils {

// The languages the detector chooses from, in this order.
enum class Language { dutch, english, italian };

// "Dutch", "English" or "Italian".
std::string_view language_name(Language language);

// The language of `text` among the three above. English when the text gives
// nothing to go on or no language leads the others clearly enough.
Language detect_language(std::string_view text);

}  // namespace olv::utils
