#pragma once

// Where a model's files come from. The JSON form is an object with exactly one
// member named by the variant ("normalHttp", "dashboardArtifact", "localFile",
// "openAICompatibleAPI") whose value holds the variant's fields; absent
// optional fields are written as null.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/read.h"
#include "platform/json/write.h"
#include "platform/url/url.h"

namespace olv::objects {

struct NormalHttp {
  url::Url url;
  std::string output_file;
  bool auto_download = false;
  std::optional<std::string> mmproj_path;

  friend bool operator==(const NormalHttp&, const NormalHttp&) = default;
};

struct DashboardArtifact {
  std::string artifact_id;
  std::string output_file;
  bool auto_download = false;
  std::optional<std::string> mmproj_artifact_id;
  std::optional<std::string> mmproj_output_file;

  friend bool operator==(const DashboardArtifact&, const DashboardArtifact&) = default;
};

struct LocalFile {
  std::string path;
  std::optional<std::string> mmproj_path;

  friend bool operator==(const LocalFile&, const LocalFile&) = default;
};

struct OpenAICompatibleAPI {
  std::string api_key;
  std::string model;
  url::Url base_url;

  friend bool operator==(const OpenAICompatibleAPI&, const OpenAICompatibleAPI&) = default;
};

struct ModelDownloadEntry {
  std::variant<NormalHttp, DashboardArtifact, LocalFile, OpenAICompatibleAPI> source;

  friend bool operator==(const ModelDownloadEntry&, const ModelDownloadEntry&) = default;
};

json::Status read_json(json::Node n, ModelDownloadEntry& out);
json::Ordered write_json(const ModelDownloadEntry& entry);
// Its name in the command table's type metadata.
constexpr std::string_view json_type_name(const ModelDownloadEntry*) { return "ModelDownloadEntry"; }

// The text form used in log lines: the variant's name and its fields, e.g.
// NormalHttp { url: "https://h/m.gguf", output_file: "m.gguf", auto_download: true, mmproj_path: None }.
// An API key is never printed: kApiKeyMask stands in its place.
inline constexpr std::string_view kApiKeyMask = "<redacted>";
std::string debug_text(const ModelDownloadEntry& entry);

}  // namespace olv::objects
