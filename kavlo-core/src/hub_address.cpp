/*
 * Reads the environment on each call and caches nothing, so a changed setting takes effect at
 * once; only the checked form reports a bad address.
 */
#include "kavlo-core/src/hub_address.h"

#include <cstdlib>

#include "platform/url/url.h"

namespace olv::kavlo {

std::string hub_base_url() {
  const char* raw = std::getenv("OLV_HUB_URL");
  std::string base = raw ? raw : "";
  while (base.ends_with('/')) base.pop_back();
  // A setting made only of slashes, such as "//", is empty by now and also takes the default.
  return base.empty() ? std::string(kDefaultHubUrl) : base;
}

std::expected<std::string, std::string> checked_hub_base_url() {
  std::string base = hub_base_url();
  auto parsed = url::parse(base);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->hostname().empty()) {
    return std::unexpected(
        std::string("OLV_HUB_URL must be an http:// or https:// address with its scheme, like https://huggingface.co"));
  }
  return base;
}

std::string hub_host() {
  auto parsed = url::parse(hub_base_url());
  // There is no error path here: an address that cannot be parsed yields the default host.
  if (!parsed || parsed->hostname().empty()) return std::string(kDefaultHubHost);
  return parsed->hostname();
}

}  // namespace olv::kavlo
