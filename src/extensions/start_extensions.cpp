/*
 * Prepares the extensions root and fills the registry from it. Stale staging folders go before the
 * server and the scan use the root.
 */
#include "src/extensions/start_extensions.h"

#include "platform/log/log.h"
#include "src/extensions/discovery.h"
#include "src/extensions/management.h"
#include "src/extensions/web_server.h"

namespace olv::extensions {

std::expected<void, std::string> start_extensions(const std::filesystem::path& root,
                                                  state::ExtensionManagerSlot manager) {
  remove_stale_staging_folders(root);
  auto base_url = start_extension_server(root);
  if (!base_url) return std::unexpected(base_url.error());
  auto found = discover_extensions_skipping_broken(root, [](const std::string& text) {
    log::error("extensions::discovery", "skipping extension that cannot be loaded error={}", text);
  });
  if (!found) return std::unexpected(found.error());
  // The write lock is taken only after the scan, so a failed server or scan leaves the registry
  // untouched, and readers see all three values change together.
  auto registry = manager->write();
  registry->root = root;
  registry->base_url = std::move(*base_url);
  registry->replace_extensions(std::move(*found));
  return {};
}

}  // namespace olv::extensions
