#pragma once

// The public model hub's base address: the setting OLV_HUB_URL (an origin
// with its scheme), by default https://huggingface.co. Pages and files of a
// repository are found below it.

#include <expected>
#include <string>
#include <string_view>

namespace olv::kavlo {

inline constexpr const char* kDefaultHubUrl = "https://huggingface.co";
// Its host name.
inline constexpr std::string_view kDefaultHubHost = "huggingface.co";

// OLV_HUB_URL without trailing slashes; the default when unset or empty.
std::string hub_base_url();

// hub_base_url() when it is an http or https address with a host, as files
// are fetched from it; otherwise an error that names the setting.
std::expected<std::string, std::string> checked_hub_base_url();

// The host name of hub_base_url(), by which downloads from the hub are
// recognised; the default hub's host when the setting has none.
std::string hub_host();

}  // namespace olv::kavlo
