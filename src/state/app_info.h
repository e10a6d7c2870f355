#pragma once

#include <string_view>

namespace olv::state {

// The application's identity, fixed at build time. The identifier names the
// per-user data folder and the single-instance lock.
inline constexpr std::string_view kIdentifier = "dor.avaduvoru.rozu";
inline constexpr std::string_view kProductName = "Olv Tramel";
inline constexpr std::string_view kVersion = "0.7.31";

}  // namespace olv::state
