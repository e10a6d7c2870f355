#include "kavlo-core/src/hub_address.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace olv::kavlo {
namespace {

TEST(HubAddress, BaseAndHostFromTheSetting) {
  const struct {
    std::optional<const char*> setting;
    const char* base;
    const char* host;
  } cases[] = {
      {std::nullopt, "https://huggingface.co", "huggingface.co"},
      {"", "https://huggingface.co", "huggingface.co"},
      {"http://localhost:8080//", "http://localhost:8080", "localhost"},
      {"https://Hub.Example", "https://Hub.Example", "hub.example"},
      {"not an address", "not an address", "huggingface.co"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    if (c.setting) {
      ::setenv("OLV_HUB_URL", *c.setting, 1);
    } else {
      ::unsetenv("OLV_HUB_URL");
    }
    EXPECT_EQ(hub_base_url(), c.base);
    EXPECT_EQ(hub_host(), c.host);
  }
  ::unsetenv("OLV_HUB_URL");
}

}  // namespace
}  // namespace olv::kavlo
