/*
 * Sets OLV_HUB_URL to one value after another and checks the base address, the host and the
 * stricter checked form that follow from it. The functions must read the variable anew on each
 * call, as the test changes it within one process.
 */
#include "kavlo-core/src/hub_address.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace olv::kavlo {
namespace {

TEST(HubAddress, BaseAndHostFromTheSetting) {
  const struct {
    // Unset and empty both lead to the default.
    std::optional<const char*> setting;
    const char* base;
    const char* host;
    bool fetchable;  // an address files can be fetched from
  } cases[] = {
      {std::nullopt, "https://huggingface.co", "huggingface.co", true},
      {"", "https://huggingface.co", "huggingface.co", true},
      {"http://localhost:8080//", "http://localhost:8080", "localhost", true},
      {"https://Hub.Example", "https://Hub.Example", "hub.example", true},
      {"not an address", "not an address", "huggingface.co", false},
      // Without a scheme the host reads as one, or nothing parses.
      {"localhost:8080", "localhost:8080", "huggingface.co", false},
      {"127.0.0.1:8080", "127.0.0.1:8080", "huggingface.co", false},
      {"hub.example/mirror", "hub.example/mirror", "huggingface.co", false},
      {"ftp://hub.example", "ftp://hub.example", "hub.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    if (c.setting) {
      ::setenv("OLV_HUB_URL", *c.setting, 1);
    } else {
      ::unsetenv("OLV_HUB_URL");
    }
    EXPECT_EQ(hub_base_url(), c.base);
    // The host is lower-cased and loses its port, while the base keeps its case and loses only
    // closing slashes. When no host can be read the default host is given, yet the base still
    // holds the unusable text.
    EXPECT_EQ(hub_host(), c.host);
    auto checked = checked_hub_base_url();
    if (c.fetchable) {
      EXPECT_EQ(checked, c.base);
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(),
                "OLV_HUB_URL must be an http:// or https:// address with its scheme, like https://huggingface.co");
    }
  }
  ::unsetenv("OLV_HUB_URL");
}

}  // namespace
}  // namespace olv::kavlo
