#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/plugin.h"

namespace olv::shell {

// What a later launch hands to the running instance.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
};

// One running instance per user and identifier: a Unix socket named after the
// identifier in the user's runtime folder ($XDG_RUNTIME_DIR, else /tmp/<uid>,
// which must be the user's own and private). Both ends check that the peer
// runs as the same user.
class InstanceLock {
 public:
  using Listener = std::function<void(LaunchRequest)>;

  // This process becomes the running instance (a lock is returned, and
  // `listener` is called on the lock's own thread for every later launch), or
  // hands `self` to the instance already running (no lock is returned).
  static std::expected<std::unique_ptr<InstanceLock>, std::string> acquire(const std::string& identifier,
                                                                           const LaunchRequest& self,
                                                                           Listener listener,
                                                                           std::optional<std::string> folder = {});
  ~InstanceLock();

  const std::string& socket_path() const { return path_; }

 private:
  InstanceLock(int fd, int wake_fd, std::string path, ino_t inode, Listener listener);
  void serve();

  int fd_;
  int wake_fd_;
  std::string path_;
  ino_t inode_;
  Listener listener_;
  std::thread thread_;
};

// The runtime folder for the lock: $XDG_RUNTIME_DIR, else /tmp/<uid>, created
// user-only when missing; refused when it belongs to someone else or others
// may write to it.
std::expected<std::string, std::string> runtime_folder();

// The plug-in: at initialisation a second launch hands its arguments and
// working folder to the running instance and the process ends with status 0,
// before any window exists. In the running instance `on_launch` runs on the
// lock's thread (never the main thread).
class SingleInstancePlugin final : public Plugin {
 public:
  using Callback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
  SingleInstancePlugin(std::string identifier, Callback on_launch);
  std::string name() const override { return "single-instance"; }
  std::expected<void, std::string> initialize(App& app) override;
  void shutdown(App&) override { lock_.reset(); }

 private:
  std::string identifier_;
  Callback on_launch_;
  std::unique_ptr<InstanceLock> lock_;
};

}  // namespace olv::shell
