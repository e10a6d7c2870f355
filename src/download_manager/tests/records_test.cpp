/*
 * Pins down the text forms of the download records: descriptor JSON in both directions, the
 * wording of read errors, temporary file names and the debug form of requests.
 */
#include "src/download_manager/records.h"

#include <gtest/gtest.h>

#include "src/download_manager/download_manager.h"

namespace olv::download_manager {
namespace {

// Keys may come in any order, an unknown key is ignored, and an absent optional reads the same as
// null. An array is read by position, so its five values must follow the order in fields();
// reordering the fields would change the meaning of such input.
TEST(DownloadRecords, DescriptorReadsFromAnObjectOrAnArrayAndWritesInFieldOrder) {
  auto from_object = json::read_text<DownloadDescriptor>(
      R"({"source":"ocrAssetBootstrap","kind":"ocrAsset","displayName":"OCR","extra":1,"modelId":null})");
  ASSERT_TRUE(from_object) << from_object.error().message();
  EXPECT_EQ(json::dump(write_json(*from_object)),
            R"({"kind":"ocrAsset","displayName":"OCR","filename":null,"modelId":null,"source":"ocrAssetBootstrap"})");

  auto from_array = json::read_text<DownloadDescriptor>(R"(["model","M","m.gguf","org/m","modelSelection"])");
  ASSERT_TRUE(from_array) << from_array.error().message();
  EXPECT_EQ(from_array->filename, "m.gguf");
  EXPECT_EQ(from_array->model_id, "org/m");
  EXPECT_EQ(from_array->source, DownloadSource::model_selection);
}

// Errors use the JSON spelling of a key, not the C++ member name. Enum words are matched with
// regard to case, so "Model" is refused, and a repeated key is an error rather than the last one
// winning.
TEST(DownloadRecords, DescriptorFailuresNameTheKey) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"kind":"model","source":"generic"})", "missing field `displayName`"},
      {R"({"kind":"model","displayName":"a","displayName":"b","source":"generic"})", "duplicate field `displayName`"},
      {R"({"kind":"Model","displayName":"a","source":"generic"})",
       "unknown variant `Model`, expected one of `model`, `ocrAsset`, `embeddingModel`, `generic`"},
      {R"({"kind":"model","displayName":"a","source":"ui"})",
       "unknown variant `ui`, expected one of `modelSelection`, `ocrAssetBootstrap`, `vectorEmbeddingBootstrap`, "
       "`generic`"},
  };
  for (const Case& c : cases) {
    auto d = json::read_text<DownloadDescriptor>(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().reason(), c.reason) << c.text;
  }
}

// The suffix is added to the full file name, extension included. A path ending in a slash has no
// file name, and the byte 0xff cannot occur in UTF-8; both fall back to "unknown" in the same
// directory.
TEST(DownloadRecords, TemporaryFileSitsBesideTheFinalFile) {
  EXPECT_EQ(get_temp_file_path("/models/a/model.gguf"), std::filesystem::path("/models/a/model.gguf.OlvTramelDownload"));
  EXPECT_EQ(get_temp_file_path("/models/a/"), std::filesystem::path("/models/a/unknown.OlvTramelDownload"));
  EXPECT_EQ(get_temp_file_path("/models/a/\xff.gguf"), std::filesystem::path("/models/a/unknown.OlvTramelDownload"));
  EXPECT_EQ(file_key("/m/model.gguf"), "model.gguf");
  EXPECT_EQ(file_key("/"), "unknown");
}

TEST(DownloadRecords, RequestListDebugForm) {
  std::vector<HttpDownloadRequest> list{{*url::parse("http://h/a b"), "/m/a"}};
  // The URL is printed in its parsed form, so the space typed in the input appears as %20.
  EXPECT_EQ(debug_string(list), R"([HttpDownloadRequest { url: "http://h/a%20b", output_path: "/m/a" }])");
}

}  // namespace
}  // namespace olv::download_manager
