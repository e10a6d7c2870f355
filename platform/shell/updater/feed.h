#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace olv::shell {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // feed addresses, tried in order
  std::string pubkey;                  // base64 of the minisign public-key file
  std::string current_version;         // the running program's semantic version
  // This build's platform key parts: "<os>-<arch>-<bundle_type>" is looked up
  // first in a feed's "platforms", then "<os>-<arch>".
  std::string os = "linux";
  std::string arch = "x86_64";
  std::string bundle_type = "deb";
};

// An update offered by the feed, newer than the running version.
struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::string date;  // "pub_date", as the feed gives it
  std::string body;  // "notes"
  std::string url;
  std::string signature;  // base64 of the minisign signature file
  nlohmann::json raw_json;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The HTTP the updater needs; the application wires it to its HTTP client.
class UpdateTransport {
 public:
  struct Response {
    int status = 0;
    std::string body;
  };
  virtual ~UpdateTransport() = default;
  virtual std::expected<Response, std::string> get(const std::string& url, const HttpHeaders& headers) = 0;
  // Streams a successful body: on_start gets the announced length (none when
  // unknown), on_chunk every piece. A status outside 200-299 is an error.
  virtual std::expected<void, std::string> stream(const std::string& url, const HttpHeaders& headers,
                                                  const std::function<void(std::optional<std::uint64_t>)>& on_start,
                                                  const std::function<void(std::string_view)>& on_chunk) = 0;
};

// Fills "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}".
std::string fill_endpoint(std::string url, const UpdaterConfig& config);

// Reads one feed document: "version", "notes", "pub_date", and the package's
// "url" and "signature", either at the top level or under "platforms".
std::expected<UpdateInfo, std::string> parse_release(const nlohmann::json& doc, const UpdaterConfig& config);

// Asks the endpoints in order. No value when the feed answers 204 or offers
// no newer version.
std::expected<std::optional<UpdateInfo>, std::string> check_for_update(const UpdaterConfig& config,
                                                                       UpdateTransport& transport);

// Download progress, as the interface receives it: "Started" (contentLength),
// "Progress" (chunkLength), "Finished".
using DownloadEvent = std::function<void(const nlohmann::json&)>;

// Fetches the package and returns it only when its signature verifies against
// the configured public key.
std::expected<std::string, std::string> download_update(const UpdateInfo& update, const UpdaterConfig& config,
                                                        UpdateTransport& transport, const DownloadEvent& on_event);

}  // namespace olv::shell
