#pragma once

// Where a model's files come from. The JSON form is an object with exactly one
// member named by the variant ("normalHttp", "dashboardArtifact", "localFile",
// "openAICompatibleAPI") whose value holds the variant's fields; absent
// optional fields are written as null.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/fields.h"
#include "platform/url/url.h"

namespace olv::objects {

// A URL field: a string that parses as an absolute URL ("expected a string
// representing an URL", or the parser's reason), written as its
// serialisation.
json::Status read_url(json::Node n, url::Url& out);
json::Ordered write_url(const url::Url& u);
inline constexpr auto kUrlField = json::via(read_url, write_url);

struct NormalHttp {
  url::Url url;
  std::string output_file;
  bool auto_download = false;
  std::optional<std::string> mmproj_path;

  static constexpr json::Form kJsonForm{
      .name = "ModelDownloadEntry::NormalHttp", .rename = json::camel_case, .variant = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("url", r.url, kUrlField);
    f("output_file", r.output_file);
    f("auto_download", r.auto_download);
    f("mmproj_path", r.mmproj_path);
  }

  friend bool operator==(const NormalHttp&, const NormalHttp&) = default;
};

struct DashboardArtifact {
  std::string artifact_id;
  std::string output_file;
  bool auto_download = false;
  std::optional<std::string> mmproj_artifact_id;
  std::optional<std::string> mmproj_output_file;

  static constexpr json::Form kJsonForm{
      .name = "ModelDownloadEntry::DashboardArtifact", .rename = json::camel_case, .variant = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("artifact_id", r.artifact_id);
    f("output_file", r.output_file);
    f("auto_download", r.auto_download);
    f("mmproj_artifact_id", r.mmproj_artifact_id);
    f("mmproj_output_file", r.mmproj_output_file);
  }

  friend bool operator==(const DashboardArtifact&, const DashboardArtifact&) = default;
};

struct LocalFile {
  std::string path;
  std::optional<std::string> mmproj_path;

  static constexpr json::Form kJsonForm{
      .name = "ModelDownloadEntry::LocalFile", .rename = json::camel_case, .variant = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("path", r.path);
    f("mmproj_path", r.mmproj_path);
  }

  friend bool operator==(const LocalFile&, const LocalFile&) = default;
};

struct OpenAICompatibleAPI {
  std::string api_key;
  std::string model;
  url::Url base_url;

  static constexpr json::Form kJsonForm{
      .name = "ModelDownloadEntry::OpenAICompatibleAPI", .rename = json::camel_case, .variant = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("api_key", r.api_key);
    f("model", r.model);
    f("base_url", r.base_url, kUrlField);
  }

  friend bool operator==(const OpenAICompatibleAPI&, const OpenAICompatibleAPI&) = default;
};

using ModelSource = std::variant<NormalHttp, DashboardArtifact, LocalFile, OpenAICompatibleAPI>;
constexpr json::Tags<4> json_tags(const ModelSource*) {
  return {"ModelDownloadEntry", {"normalHttp", "dashboardArtifact", "localFile", "openAICompatibleAPI"}};
}

struct ModelDownloadEntry {
  ModelSource source;

  static constexpr json::Form kJsonForm{.name = "ModelDownloadEntry", .transparent = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("source", r.source);
  }

  friend bool operator==(const ModelDownloadEntry&, const ModelDownloadEntry&) = default;
};

json::Status read_json(json::Node n, ModelDownloadEntry& out);
json::Ordered write_json(const ModelDownloadEntry& entry);

// Its documentation in the command table's type metadata, where the module
// is kModelModule.
inline constexpr std::string_view kModelDownloadEntryDoc =
    " Describes one step in a model download recipe.\n\n The variants cover the supported ways Olv Tramel can fetch "
    "or define a\n model source for a workspace.";

// The text form used in log lines: the variant's name and its fields, e.g.
// NormalHttp { url: "https://h/m.gguf", output_file: "m.gguf", auto_download: true, mmproj_path: None }.
// An API key is never printed: kApiKeyMask stands in its place.
inline constexpr std::string_view kApiKeyMask = "<redacted>";
std::string debug_text(const ModelDownloadEntry& entry);

}  // namespace olv::objects
