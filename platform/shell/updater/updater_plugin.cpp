/*
 * Serves the updater's commands on detached worker threads. A check that finds an update stores it
 * under a new id, and the later commands look it up by that id to download the package, install
 * it, or both. The threads hold the shared state by shared pointer, so it outlives the plug-in
 * object if need be. The mutex guards the resource map, the id counter and each resource's
 * package; the configuration is read without it.
 */
#include "platform/shell/updater/updater_plugin.h"

#include <thread>

#include "platform/shell/app.h"

namespace olv::shell {

namespace {

// Only a JSON unsigned integer counts as an id; -1, 1.0 and "1" all give nothing, which the caller
// reports as an unknown resource.
std::optional<std::uint64_t> rid_arg(const nlohmann::json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// An empty result means that no progress events are sent.
std::string event_arg(const nlohmann::json& args) {
  if (!args.is_object()) return {};
  auto it = args.find("onEvent");
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

UpdaterPlugin::UpdaterPlugin(std::shared_ptr<UpdateTransport> transport, std::shared_ptr<UpdateInstaller> installer)
    : shared_(std::make_shared<Shared>()) {
  // Either pointer may be null: the commands that need it then reject with a message.
  shared_->transport = std::move(transport);
  shared_->installer = std::move(installer);
}

// Fills only the endpoints, the key and the version; the platform parts keep the defaults of
// UpdaterConfig. The key's format is not examined here, just that it is a string.
std::expected<UpdaterConfig, std::string> UpdaterPlugin::read_config(const nlohmann::json& settings,
                                                                     const std::string& current_version) {
  if (!settings.is_object()) return std::unexpected("the updater settings are missing");
  UpdaterConfig config;
  config.current_version = current_version;
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty())
    return std::unexpected("the updater settings name no endpoint");
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return std::unexpected("an updater endpoint is not a text");
    config.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) return std::unexpected("the updater settings hold no pubkey");
  config.pubkey = pubkey->get<std::string>();
  return config;
}

std::expected<void, std::string> UpdaterPlugin::initialize(App& app) {
  const auto& ctx = app.context();
  // A missing section becomes JSON null, which read_config refuses, so initialization fails
  // without updater settings.
  auto settings = ctx.plugin_config.is_object() && ctx.plugin_config.contains("updater")
                      ? ctx.plugin_config.at("updater")
                      : nlohmann::json();
  auto config = read_config(settings, ctx.identity.version);
  if (!config) return std::unexpected(config.error());
  // Worker threads read the configuration without a lock, so this must be finished before the
  // first command arrives.
  shared_->config = std::move(*config);
  return {};
}

bool UpdaterPlugin::invoke(App& app, const std::string& command, Invocation call, Reply reply) {
  auto shared = shared_;
  if (command == "check") {
    // Network work runs off the main thread; the reply finds its own way back.
    std::thread([shared, reply] {
      if (!shared->transport) return reply.reject("no HTTP client is configured for updates");
      auto found = check_for_update(shared->config, *shared->transport);
      if (!found) return reply.reject(found.error());
      // The outer value says the check succeeded, the inner one whether there is an update; null
      // tells the caller there is none.
      if (!*found) return reply.resolve(nullptr);
      auto resource = std::make_shared<Resource>(Resource{**found, nullptr});
      std::uint64_t rid;
      {
        std::lock_guard lock(shared->mutex);
        // Ids start at 1 and are not reused: two checks that find the same version give 1 and 2,
        // each with its own package.
        rid = shared->next_rid++;
        shared->resources[rid] = resource;
      }
      // Read without the lock because the info does not change once the resource is stored; only
      // its package does.
      const auto& info = resource->info;
      reply.resolve({{"rid", rid},
                     {"currentVersion", info.current_version},
                     {"version", info.version},
                     {"date", info.date.empty() ? nlohmann::json() : nlohmann::json(info.date)},
                     {"body", info.body.empty() ? nlohmann::json() : nlohmann::json(info.body)},
                     {"rawJson", info.raw_json}});
    }).detach();
    return true;
  }
  // Other names return false with no reply given; past this point every path replies.
  if (command != "download" && command != "install" && command != "download_and_install") return false;

  // The copied pointer keeps the resource alive for the worker, so the lock is held for the lookup
  // alone.
  std::shared_ptr<Resource> resource;
  if (auto rid = rid_arg(call.args)) {
    std::lock_guard lock(shared->mutex);
    if (auto it = shared->resources.find(*rid); it != shared->resources.end()) resource = it->second;
  }
  if (!resource) {
    reply.reject("update resource not found");
    return true;
  }
  // "download" sets only the first flag, "install" only the second, and "download_and_install"
  // both.
  const bool download = command != "install";
  const bool install = command != "download";
  std::thread([shared, resource, reply, download, install, event = event_arg(call.args), post = app.poster()] {
    if (download) {
      if (!shared->transport) return reply.reject("no HTTP client is configured for updates");
      auto on_event = [&](const nlohmann::json& progress) {
        // The closure copies the event name and the progress value, so it does not depend on this
        // thread's locals when it runs.
        if (!event.empty()) post([event, progress](App& a) { a.emit(event, progress); });
      };
      auto package = download_update(resource->info, shared->config, *shared->transport, on_event);
      if (!package) return reply.reject(package.error());
      // Taken only after the download, so the network work does not block other commands. It is
      // released at the end of this block, before the install step locks the same non-recursive
      // mutex.
      std::lock_guard lock(shared->mutex);
      resource->package = std::make_shared<const std::string>(std::move(*package));
    }
    if (install) {
      // Holding its own pointer lets the installer work without the lock, and its bytes stay valid
      // even if another download replaces the package meanwhile.
      std::shared_ptr<const std::string> package;
      {
        std::lock_guard lock(shared->mutex);
        package = resource->package;
      }
      // Reached by "install" when no download for this id has completed.
      if (!package) return reply.reject("the update has not been downloaded");
      if (!shared->installer) return reply.reject("installing updates is not supported by this build");
      if (auto done = shared->installer->install(resource->info, *package); !done) return reply.reject(done.error());
    }
    reply.resolve(nullptr);
  }).detach();
  return true;
}

}  // namespace olv::shell
