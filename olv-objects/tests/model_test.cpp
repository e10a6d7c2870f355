/*
 * Checks the JSON form of a download entry from both sides. Accepted texts are read and written
 * again, and the output is compared as a string, which fixes field order, nulls and URL spelling
 * at once. Refused texts are matched against the exact reason, so a reworded reader message fails
 * here.
 */
#include "olv-objects/src/model.h"

#include <gtest/gtest.h>

#include <string>

namespace olv::objects {
namespace {

// A read failure comes back as text starting with "error: ", so it shows up in the caller's
// comparison with its message instead of ending the test.
std::string round_trip(std::string_view text) {
  auto entry = json::read_text<ModelDownloadEntry>(text);
  if (!entry) return "error: " + entry.error().message();
  return json::dump(write_json(*entry));
}

TEST(ModelDownloadEntryJson, WritesEveryFieldInOrderWithNullForAbsent) {
  EXPECT_EQ(round_trip(R"({"localFile":{"path":"model.gguf"}})"),
            R"({"localFile":{"path":"model.gguf","mmprojPath":null}})");
  // The input has its fields out of order and an unknown `size`, which is dropped. The URL is
  // normalised: scheme and host go to lower case, the default port 80 disappears and the empty
  // path becomes "/".
  EXPECT_EQ(round_trip(R"({"normalHttp":{"mmprojPath":"p.gguf","autoDownload":true,"outputFile":"m.gguf",)"
                       R"("url":"HTTP://Example.COM:80","size":5}})"),
            R"({"normalHttp":{"url":"http://example.com/","outputFile":"m.gguf","autoDownload":true,)"
            R"("mmprojPath":"p.gguf"}})");
  EXPECT_EQ(round_trip(R"({"dashboardArtifact":{"artifactId":"a1","outputFile":"m.gguf","autoDownload":false,)"
                       R"("mmprojArtifactId":"a2"}})"),
            R"({"dashboardArtifact":{"artifactId":"a1","outputFile":"m.gguf","autoDownload":false,)"
            R"("mmprojArtifactId":"a2","mmprojOutputFile":null}})");
  EXPECT_EQ(round_trip(R"({"openAICompatibleAPI":{"apiKey":"k","model":"m","baseUrl":"https://h.example/v1"}})"),
            R"({"openAICompatibleAPI":{"apiKey":"k","model":"m","baseUrl":"https://h.example/v1"}})");
}

TEST(ModelDownloadEntryJson, RefusesWhatIsNotOneKnownVariant) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Zero keys and two keys give the same reason. Variant names are case-sensitive, and a repeated
  // field is an error instead of the last one winning.
  const Case cases[] = {
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"localFile":{"path":"a"},"normalHttp":{}})", "invalid value: map, expected map with a single key"},
      {R"("localFile")", "invalid type: unit variant, expected struct variant"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
      {R"({"LocalFile":{"path":"a"}})",
       "unknown variant `LocalFile`, expected one of `normalHttp`, `dashboardArtifact`, `localFile`, "
       "`openAICompatibleAPI`"},
      {R"({"dashboardArtifact":{"artifactId":"a","outputFile":"b"}})", "missing field `autoDownload`"},
      {R"({"localFile":{"path":"a","path":"b"}})", "duplicate field `path`"},
      {R"({"normalHttp":{"url":"model.gguf","outputFile":"m","autoDownload":true}})",
       "invalid value: string \"model.gguf\", expected relative URL without a base"},
  };
  for (const Case& c : cases) {
    auto entry = json::read_text<ModelDownloadEntry>(c.text);
    ASSERT_FALSE(entry) << c.text;
    EXPECT_EQ(entry.error().reason(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace olv::objects
