#include "olv-objects/src/builtin_tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "olv-objects/src/time.h"

namespace olv::objects {
namespace {

TEST(BuiltinTools, SevenDefinitionsInTheirOrder) {
  const auto tools = get_builtin_tool_definitions();
  std::vector<std::string_view> ids;
  for (const auto& t : tools) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"calculator", "web_search", "extract_webpage_text",
                                                "browse_and_extract", "search_documents",
                                                "documents_in_conversation", "read_document"}));
  EXPECT_EQ(tools, get_builtin_tool_definitions());
  EXPECT_EQ(tools[1].title, "Web Search");
  EXPECT_FALSE(tools[1].description.ends_with("."));
  for (std::size_t i : {0, 4, 5, 6}) EXPECT_TRUE(tools[i].description.ends_with(".")) << i;
}

TEST(UnixTime, FollowsTheWallClockInWholeSeconds) {
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::uint64_t t = get_unix_time();
  const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_GE(t, static_cast<std::uint64_t>(before.count()));
  EXPECT_LE(t, static_cast<std::uint64_t>(after.count()));
}

}  // namespace
}  // namespace olv::objects
