/*
 * Reads the hub address from the environment on each call, with a built-in default.
 */
#include "src/utils/hub_address.h"

#include <cstdlib>

namespace olv::utils {

std::string hub_base_url() {
  const char* raw = std::getenv("OLV_HUB_URL");
  std::string base = raw ? raw : "";
  while (base.ends_with('/')) base.pop_back();
  // A value made only of slashes is empty by now and yields the default too.
  return base.empty() ? std::string(kDefaultHubUrl) : base;
}

}  // namespace olv::utils
