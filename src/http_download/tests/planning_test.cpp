/*
 * Checks how model entries turn into download plans: the descriptor inferred for a list, the
 * address and output path pairs that a plain HTTP entry expands to, and the conditions under which
 * a dashboard artifact becomes a request. No server runs here, as addresses are only parsed and
 * compared, and the dashboard is a fake that records its calls. The rules sit in case tables that
 * hold input and expected result together, so a new rule is usually a new row. Expected output
 * paths stay under the given folder, even for names with "..".
 */
#include "src/http_download/planning.h"

#include <gtest/gtest.h>

namespace olv::http_download {
namespace {

using download_manager::DownloadKind;
using download_manager::DownloadSource;
using download_manager::HttpDownloadRequest;

// Reports bad JSON with EXPECT and falls back to a default entry, since ASSERT needs a function
// that returns void and this one returns a value.
objects::ModelDownloadEntry entry(std::string_view text) {
  auto e = json::read_text<objects::ModelDownloadEntry>(text);
  EXPECT_TRUE(e) << text;
  return e ? *e : objects::ModelDownloadEntry{};
}

TEST(Planning, InfersTheDescriptorFromTheFirstDownloadableEntry) {
  // Neither a local file nor an API entry has anything to download, so the list must give the same
  // generic "Download" descriptor as an empty list does.
  auto none = infer_download_descriptor({entry(R"({"localFile":{"path":"/a.gguf"}})"),
                                         entry(R"({"openAICompatibleAPI":{"apiKey":"k","model":"m","baseUrl":"http://h"}})")});
  EXPECT_EQ(json::dump(write_json(none)),
            R"({"kind":"generic","displayName":"Download","filename":null,"modelId":null,"source":"generic"})");
  EXPECT_EQ(infer_download_descriptor({}), none);

  // The local file in front is passed over, and the artifact wins over the HTTP entry only because
  // it comes earlier. Its output file serves as both display name and filename.
  auto artifact = infer_download_descriptor(
      {entry(R"({"localFile":{"path":"/a.gguf"}})"),
       entry(R"({"dashboardArtifact":{"artifactId":"x","outputFile":"dash.gguf","autoDownload":true}})"),
       entry(R"({"normalHttp":{"url":"http://h/m.gguf","outputFile":"m.gguf","autoDownload":true}})")});
  EXPECT_EQ(artifact.display_name, "dash.gguf");
  EXPECT_EQ(artifact.filename, "dash.gguf");
  EXPECT_EQ(artifact.kind, DownloadKind::generic);
  EXPECT_EQ(artifact.source, DownloadSource::generic);
}

TEST(Planning, ProjectorAddressIsTheModelAddressWithTheProjectorNameInItsPlace) {
  const std::filesystem::path m = "/m";
  struct Case {
    const char* url;
    const char* output_file;
    std::optional<std::string> mmproj;
    std::vector<std::pair<std::string, std::string>> expected;  // url, output path
  };
  // For a Hugging Face address the owner and repository become one folder, "O--R", which is not
  // added twice when the output file already starts with it; other hosts get no such folder. In
  // the second row "model a.gguf" is found encoded at the end of the address and "mm%20b.gguf"
  // takes its place.
  const Case cases[] = {
      {"https://huggingface.co/QuantOwner/Some-Model-GGUF/resolve/main/q4/model.gguf", "q4/model.gguf", std::nullopt,
       {{"https://huggingface.co/QuantOwner/Some-Model-GGUF/resolve/main/q4/model.gguf",
         "/m/QuantOwner--Some-Model-GGUF/q4/model.gguf"}}},
      {"https://huggingface.co/O/R/resolve/main/model%20a.gguf", "model a.gguf", "mm b.gguf",
       {{"https://huggingface.co/O/R/resolve/main/model%20a.gguf", "/m/O--R/model a.gguf"},
        {"https://huggingface.co/O/R/resolve/main/mm%20b.gguf", "/m/O--R/mm b.gguf"}}},
      // A sub-folder name matches encoded first ("q4%2Fm.gguf"), else as written.
      {"https://huggingface.co/O/R/resolve/main/q4%2Fm.gguf", "O--R/q4/m.gguf", "O--R/q4/p.gguf",
       {{"https://huggingface.co/O/R/resolve/main/q4%2Fm.gguf", "/m/O--R/q4/m.gguf"},
        {"https://huggingface.co/O/R/resolve/main/q4%2Fp.gguf", "/m/O--R/q4/p.gguf"}}},
      {"https://huggingface.co/O/R/resolve/main/q4/m.gguf", "q4/m.gguf", "q4/p.gguf",
       {{"https://huggingface.co/O/R/resolve/main/q4/m.gguf", "/m/O--R/q4/m.gguf"},
        {"https://huggingface.co/O/R/resolve/main/q4/p.gguf", "/m/O--R/q4/p.gguf"}}},
      // With a query the address does not end with the file name: no projector.
      {"https://huggingface.co/O/R/resolve/main/m.gguf?download=true", "m.gguf", "p.gguf",
       {{"https://huggingface.co/O/R/resolve/main/m.gguf?download=true", "/m/O--R/m.gguf"}}},
      {"https://files.example/models/m.gguf", "../../m.gguf", "/etc/p.gguf",
       {{"https://files.example/models/m.gguf", "/m/m.gguf"}}},
      {"https://files.example/models/m.gguf", "m.gguf", "p.gguf",
       {{"https://files.example/models/m.gguf", "/m/m.gguf"}, {"https://files.example/models/p.gguf", "/m/p.gguf"}}},
  };
  for (const Case& c : cases) {
    auto got = expand_normal_http_downloads(m, *url::parse(c.url), c.output_file, c.mmproj);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& r : got) seen.emplace_back(r.url.href(), r.output_path.string());
    // Compares the whole list, so the number of requests and their order count too: the model
    // comes first, the projector second.
    EXPECT_EQ(seen, c.expected) << c.url;
  }
}

// A dashboard connection whose client is there or not.
class FakeDashboard : public ArtifactLinkSource {
 public:
  explicit FakeDashboard(bool connected) : connected_(connected) {}
  std::expected<std::string, std::string> create_artifact_download_url(std::string_view token,
                                                                      std::string_view artifact_id) override {
    // Refused before the call is recorded, so the list of calls holds only those that got through
    // to a connected client.
    if (!connected_) return std::unexpected(std::string(kDashboardNotConnected));
    calls.emplace_back(std::string(token), std::string(artifact_id));
    // The artifact id selects the reply: "denied" gives an error, "empty" a success without a
    // usable link, and other ids a signed link.
    if (artifact_id == "denied") return std::unexpected(std::string("status: PermissionDenied, message: \"no\""));
    if (artifact_id == "empty") return std::string();
    return "https://store.example/obj/" + std::string(artifact_id) + "?X-Amz-Signature=s";
  }
  std::vector<std::pair<std::string, std::string>> calls;

 private:
  bool connected_;
};

TEST(Planning, DashboardArtifactsNeedAConnectedClientAndAToken) {
  auto connected = std::make_shared<FakeDashboard>(true);
  auto empty = std::make_shared<FakeDashboard>(false);
  const std::optional<std::string> token = "tok";
  struct Case {
    const char* artifact;
    ArtifactLinkSlot slot;
    std::optional<std::string> token;
    std::string error;
  };
  // Each row breaks one condition: no source at all, no token, a source without a client, a
  // refusal whose text must be passed on unchanged, and a link that is not an absolute address.
  const Case cases[] = {
      {"a1", nullptr, token, "Dashboard artifact downloads require a dashboard client"},
      {"a1", connected, std::nullopt, "Dashboard artifact downloads require a dashboard token"},
      {"a1", empty, token, "Dashboard client is not connected"},
      {"denied", connected, token, "status: PermissionDenied, message: \"no\""},
      {"empty", connected, token, "relative URL without a base"},
  };
  for (const Case& c : cases) {
    std::vector<HttpDownloadRequest> requests;
    auto pushed = push_dashboard_artifact_download(requests, "/m", c.artifact, "x.gguf", c.slot, c.token);
    ASSERT_FALSE(pushed) << c.artifact;
    EXPECT_EQ(pushed.error(), c.error);
    // A failed push must leave the list as it was, or a caller could start a download with half a
    // plan.
    EXPECT_TRUE(requests.empty());
  }

  std::vector<HttpDownloadRequest> requests;
  // The leading slash and the ".." parts are dropped while "etc" is kept, so the path ends up as
  // /m/etc/x.gguf inside the folder.
  ASSERT_TRUE(push_dashboard_artifact_download(requests, "/m", "a1", "/../../etc/x.gguf", connected, token));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url.href(), "https://store.example/obj/a1?X-Amz-Signature=s");
  EXPECT_EQ(requests[0].output_path, std::filesystem::path("/m/etc/x.gguf"));
  // The loop above has already left calls in this shared fake, so only the last one belongs to
  // this push. The token comes first in the pair.
  EXPECT_EQ(connected->calls.back(), (std::pair<std::string, std::string>{"tok", "a1"}));
}

}  // namespace
}  // namespace olv::http_download
