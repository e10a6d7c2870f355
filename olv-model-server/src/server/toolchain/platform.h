#pragma once

#include <string_view>

namespace olv::model_server {

// The native-binary target of this build, and its parts as messages name them.
inline constexpr std::string_view kNativeTarget = "linux-x86_64";
inline constexpr std::string_view kPlatformOs = "linux";
inline constexpr std::string_view kPlatformArch = "x86_64";

}  // namespace olv::model_server
