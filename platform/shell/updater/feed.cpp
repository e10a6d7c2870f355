/*
 * Finds a newer release through a list of feed addresses and downloads its package.
 * check_for_update fills in each address, fetches it and lets parse_release turn the JSON into an
 * UpdateInfo, which it returns only if the version is newer than the running one. download_update
 * then streams that package into memory, reports progress, and returns the bytes only after their
 * signature has been verified. Failures travel as error strings in std::expected.
 */
#include "platform/shell/updater/feed.h"

#include <spdlog/spdlog.h>

#include "platform/shell/updater/minisign.h"
#include "platform/shell/updater/semver.h"

namespace olv::shell {

namespace {

// The search resumes after the inserted text, so a value that contains its own placeholder is not
// expanded again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// A field of the wrong type counts as absent, so callers have one case to handle.
std::optional<std::string> text_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string fill_endpoint(std::string url, const UpdaterConfig& config) {
  replace_all(url, "{{current_version}}", config.current_version);
  replace_all(url, "{{target}}", config.os);
  replace_all(url, "{{arch}}", config.arch);
  replace_all(url, "{{bundle_type}}", config.bundle_type);
  return url;
}

std::expected<UpdateInfo, std::string> parse_release(const nlohmann::json& doc, const UpdaterConfig& config) {
  if (!doc.is_object()) return std::unexpected("Could not fetch a valid release JSON from the remote");
  auto version = text_field(doc, "version");
  // Callers rely on this check: a returned version is known to parse.
  if (!version || !SemVer::parse(*version)) return std::unexpected("Could not fetch a valid release JSON from the remote");

  UpdateInfo info;
  info.current_version = config.current_version;
  info.version = *version;
  info.date = text_field(doc, "pub_date").value_or("");
  info.body = text_field(doc, "notes").value_or("");
  info.raw_json = doc;

  // Points at the object holding url and signature: the document itself for a flat feed, or the
  // matching platform entry below. It refers into doc and is used only during this call.
  const nlohmann::json* package = &doc;
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && platforms->is_object()) {
    const std::string base = config.os + "-" + config.arch;
    const std::string first = base + "-" + config.bundle_type;
    // The bundle-specific key wins: with os "linux", arch "x86_64" and bundle type "deb",
    // "linux-x86_64-deb" is tried first, then "linux-x86_64".
    auto it = platforms->find(first);
    if (it == platforms->end()) it = platforms->find(base);
    if (it == platforms->end())
      return std::unexpected("the platform `" + first + "` was not found in the response `platforms` object" +
                             " None of the fallback platforms `" + base +
                             "` were found in the response `platforms` object");
    package = &*it;
  }
  auto url = package->is_object() ? text_field(*package, "url") : std::nullopt;
  if (!url) return std::unexpected("the `url` field was not set on the updater response");
  auto signature = package->is_object() ? text_field(*package, "signature") : std::nullopt;
  if (!signature) return std::unexpected("the `signature` field was not set on the updater response");
  info.url = *url;
  info.signature = *signature;
  return info;
}

std::expected<std::optional<UpdateInfo>, std::string> check_for_update(const UpdaterConfig& config,
                                                                       UpdateTransport& transport) {
  auto current = SemVer::parse(config.current_version);
  if (!current) return std::unexpected("the running version is not a semantic version");
  // Endpoints are tried in order. A failed request, a bad status or unparsable JSON moves on to
  // the next; the first usable answer decides.
  for (const auto& endpoint : config.endpoints) {
    auto response = transport.get(fill_endpoint(endpoint, config), {{"Accept", "application/json"}});
    if (!response) {
      spdlog::warn("update endpoint request failed: {}", response.error());
      continue;
    }
    // 204 means there is no update and ends the search; later endpoints are not asked.
    if (response->status == 204) return std::optional<UpdateInfo>();
    if (response->status < 200 || response->status > 299) {
      spdlog::warn("update endpoint did not respond with a successful status code");
      continue;
    }
    // With exceptions off, bad input gives a discarded value instead of a throw.
    auto doc = nlohmann::json::parse(response->body, nullptr, false);
    if (doc.is_discarded()) continue;
    auto release = parse_release(doc, config);
    // JSON that parses but describes no usable release ends the search with its own error.
    if (!release) return std::unexpected(release.error());
    // Strictly newer only: with 0.7.31 running, neither 0.7.30 nor 0.7.31+other is offered.
    if (*SemVer::parse(release->version) > *current) return std::optional(std::move(*release));
    return std::optional<UpdateInfo>();
  }
  // Also reached when the endpoint list is empty.
  return std::unexpected("Could not fetch a valid release JSON from the remote");
}

std::expected<std::string, std::string> download_update(const UpdateInfo& update, const UpdaterConfig& config,
                                                        UpdateTransport& transport, const DownloadEvent& on_event) {
  std::string package;
  auto streamed = transport.stream(
      update.url, {{"Accept", "application/octet-stream"}},
      [&](std::optional<std::uint64_t> length) {
        // An unknown length is announced as null, so listeners must accept both.
        nlohmann::json announced = length ? nlohmann::json(*length) : nlohmann::json();
        if (on_event) on_event({{"event", "Started"}, {"data", {{"contentLength", announced}}}});
      },
      [&](std::string_view chunk) {
        package.append(chunk);
        if (on_event) on_event({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
      });
  if (!streamed) return std::unexpected(streamed.error());
  // Finished marks the end of the transfer, not acceptance: verification comes next and can still
  // fail. A broken transfer never sends it.
  if (on_event) on_event({{"event", "Finished"}});
  // The key comes from the configuration, not the feed, so a feed cannot supply its own. The
  // signature covers the whole package, which is why nothing is returned earlier.
  auto verified = verify_update_signature(
      config.pubkey, update.signature,
      {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()});
  if (!verified) return std::unexpected(verified.error());
  return package;
}

}  // namespace olv::shell
