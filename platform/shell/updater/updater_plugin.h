#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/shell/plugin.h"
#include "platform/shell/updater/feed.h"

namespace olv::shell {

// Puts a verified update package in place.
class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  virtual std::expected<void, std::string> install(const UpdateInfo& update, const std::string& package) = 0;
};

// "updater": check answers null (no update) or {rid, currentVersion, version,
// date, body, rawJson}; download {rid, onEvent?} fetches and verifies the
// package, sending "Started"/"Progress"/"Finished" to the event named by
// onEvent; install {rid} hands a downloaded package to the installer;
// download_and_install {rid, onEvent?} does both. The feed addresses and the
// public key come from the context's plug-in settings under "updater"
// ("endpoints", "pubkey"); the running version is the context's.
class UpdaterPlugin final : public Plugin {
 public:
  UpdaterPlugin(std::shared_ptr<UpdateTransport> transport, std::shared_ptr<UpdateInstaller> installer);
  std::string name() const override { return "updater"; }
  std::expected<void, std::string> initialize(App& app) override;
  bool invoke(App& app, const std::string& command, Invocation call, Reply reply) override;

  // Reads the "updater" settings: {"endpoints": [text...], "pubkey": text}.
  static std::expected<UpdaterConfig, std::string> read_config(const nlohmann::json& settings,
                                                               const std::string& current_version);

 private:
  struct Resource {
    UpdateInfo info;
    std::shared_ptr<const std::string> package;  // verified; guarded by Shared::mutex
  };
  struct Shared {
    UpdaterConfig config;
    std::shared_ptr<UpdateTransport> transport;
    std::shared_ptr<UpdateInstaller> installer;
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Resource>> resources;
    std::uint64_t next_rid = 1;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace olv::shell
