/*
 * Checks what generated_context returns: the program's identity, the embedded page and updater
 * settings, and then the access rules. The rules are tried with two call origins, both for the
 * window "main", so that a differing answer comes from where the page was loaded.
 */
#include "src/app/context.h"

#include <gtest/gtest.h>

namespace olv::app {
namespace {

TEST(GeneratedContext, IdentityAssetsAndUpdaterSettings) {
  auto ctx = generated_context();
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  EXPECT_EQ(ctx->identity.product_name, "Olv Tramel");
  EXPECT_EQ(ctx->identity.version, "0.7.31");
  EXPECT_EQ(ctx->identity.identifier, "dor.avaduvoru.rozu");
  EXPECT_TRUE(ctx->assets.get("index.html").has_value());
  const auto& updater = ctx->plugin_config.at("updater");
  // Asserted, because the next line reads element 0.
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/latest.json")) << endpoint;
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
}

// Only the embedded interface may call the program's commands; plug-in
// commands need a grant for the window "main".
TEST(GeneratedContext, AccessGate) {
  auto ctx = generated_context();
  ASSERT_TRUE(ctx.has_value());
  const shell::CallOrigin local{"main", "main", true, "app://localhost/index.html"};
  const shell::CallOrigin remote{"main", "main", false, "https://example.com/"};
  EXPECT_TRUE(ctx->access.check("get_settings", local).has_value());
  auto refused = ctx->access.check("get_settings", remote);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Command get_settings not allowed by ACL");
  EXPECT_TRUE(ctx->access.check("plugin:opener|open_url", local).has_value());
  EXPECT_FALSE(ctx->access.check("plugin:opener|open_url", remote).has_value());
  // Being the embedded page is not enough for a plug-in command: without a grant it is refused
  // with the same wording as a program command.
  EXPECT_EQ(ctx->access.check("plugin:fs|read_file", local).error(), "Command plugin:fs|read_file not allowed by ACL");
}

}  // namespace
}  // namespace olv::app
