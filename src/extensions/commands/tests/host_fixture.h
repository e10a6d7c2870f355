#pragma once

// A registry of in-memory extensions and the state slots that the host
// commands use, for the tests of this module.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/write.h"
#include "src/db/app_db.h"
#include "src/vector_db/vector_db.h"
#include "tools/testing/temp_dir.h"
#include "src/command_bindings/command.h"
#include "src/extensions/commands/dispatch/extension_invoke.h"
#include "src/extensions/commands/filesystem/file_dialog.h"
#include "src/state/headless_host.h"
#include "src/state/slots.h"

namespace olv::extensions::host::testing {

inline LoadedExtension extension(const std::string& id, std::vector<std::string> permissions,
                                 const std::string& name = "") {
  LoadedExtension e;
  e.manifest.id = id;
  e.manifest.name = name.empty() ? id : name;
  e.manifest.version = "1.0";
  e.manifest.entry = "index.html";
  e.manifest.permissions = std::move(permissions);
  e.installed_path = "/extensions/" + id;
  e.mount_path = e.installed_path;
  return e;
}

struct HostFixture {
  HostFixture() {
    ctx.state.extension_manager = std::make_shared<runtime::RwLock<ExtensionManager>>();
    ctx.state.app_db = state::make_optional_slot<docstore::Session>();
    ctx.state.vector_db = state::make_optional_slot<vector_db::VectorDB>();
    ctx.state.picked_files = std::make_shared<PickedFiles>();
    ctx.host = std::make_shared<state::HeadlessHost>("/nonexistent");
    ctx.command = "extension_invoke";
  }

  // The app database in a private folder, schema run, slot filled.
  void open_app_db() {
    std::filesystem::create_directories(OLV_TEST_TMP);
    auto d = test::TempDir::create(OLV_TEST_TMP, "ext-host");
    ASSERT_TRUE(d) << d.error();
    dir.emplace(std::move(*d));
    auto session = db::open_app_store(dir->path() / "store_db");
    ASSERT_TRUE(session) << session.error();
    *ctx.state.app_db->write() = std::move(*session);
  }
  const docstore::Session& session() const { return **ctx.state.app_db->read(); }

  void add(LoadedExtension e) {
    auto m = ctx.state.extension_manager->write();
    const std::string id = e.manifest.id;
    m->extensions.insert_or_assign(id, std::move(e));
  }

  // The answer as compact JSON text, failures as "error: " + text.
  std::string call(const HostCommandTable& table, const std::string& id, const std::string& command,
                   const json::Value& args = json::Value::object(),
                   const std::optional<std::string>& token = std::nullopt) {
    auto a = invoke_host_command(ctx, table, id, command, args, token);
    return a ? json::dump(*a) : "error: " + a.error();
  }
  std::string call(const std::string& id, const std::string& command, const json::Value& args = json::Value::object()) {
    return call(host_command_table(), id, command, args);
  }

  std::optional<test::TempDir> dir;
  command_bindings::CommandContext ctx;
};

}  // namespace olv::extensions::host::testing
