// extension_invoke's routing: registry look-up, aliases, the permission gate,
// the router's texts, the copied manifest, and the IPC binding.
#include <gtest/gtest.h>

#include <future>

#include "src/command_bindings/dispatcher.h"
#include "src/command_bindings/registrations.h"
#include "src/extensions/commands/tests/host_fixture.h"

namespace olv::extensions::host {
namespace {

using testing::extension;

// Every command answers which body ran, with what it received.
HostCommandTable echo_table() {
  HostCommandTable t;
  for (const HostCommand& c : kHostCommands) {
    t.bind(c.name, [](const HostRequest& r) -> HostAnswer {
      json::Value out = {{"ran", std::string(r.command)}, {"caller", std::string(r.extension_id)}, {"args", r.args}};
      if (r.dashboard_token) out["token"] = *r.dashboard_token;
      return out;
    });
  }
  return t;
}

struct RouterTest : ::testing::Test {
  testing::HostFixture f;
  HostCommandTable table = echo_table();

  void SetUp() override {
    f.add(extension("x", {"storage_put", "Foo", "host_add_log"}));
    f.add(extension("st", {"storage"}));
    f.add(extension("reader", {"filesystem_read"}));
    f.add(extension("none", {}));
    f.add(extension("own", {"get_settings", "send_email", "Get_settings"}));
  }

  std::string ran(const std::string& id, const std::string& command) {
    return f.call(table, id, command, json::Value::object());
  }
};

TEST_F(RouterTest, GateAndTexts) {
  struct Case {
    std::string id, command, answer;
  };
  auto runs = [](const std::string& name, const std::string& caller) {
    return R"({"args":{},"caller":")" + caller + R"(","ran":")" + name + R"("})";
  };
  auto refused = [](const std::string& command, const std::string& id) {
    return "error: command '" + command + "' is not allowed for extension '" + id + "'";
  };
  const std::vector<Case> cases = {
      // The registry comes first, even for the free commands.
      {"nope", "calculator", "error: extension not found: nope"},
      {"nope", "get_app_info", "error: extension not found: nope"},
      {"X", "get_app_info", "error: extension not found: X"},
      // Groups are the only way to storage and files.
      {"x", "storage_put", refused("storage_put", "x")},
      {"st", "storage_put", runs("storage_put", "st")},
      {"st", "storage_list", runs("storage_list", "st")},
      {"st", "storage_delete", runs("storage_delete", "st")},
      {"st", "get_settings", refused("get_settings", "st")},
      // Aliases: refused under the name sent, run as the full command.
      {"none", "getFile", refused("getFile", "none")},
      {"reader", "getFile", runs("filesystem_get_file", "reader")},
      {"reader", "listDir", runs("filesystem_list_dir", "reader")},
      {"reader", "getDownloadLinkFile", runs("filesystem_get_download_link_file", "reader")},
      {"reader", "uploadFile", refused("uploadFile", "reader")},
      {"reader", "filesystem_delete_file", refused("filesystem_delete_file", "reader")},
      {"reader", "getfile", refused("getfile", "reader")},
      // Free: capability discovery and the nine tool commands.
      {"none", "get_app_info", runs("get_app_info", "none")},
      {"none", "calculator", runs("calculator", "none")},
      {"none", "mcp_invoke_tool", runs("mcp_invoke_tool", "none")},
      {"none", "extract_webpage_text", runs("extract_webpage_text", "none")},
      // Own-name permissions, matched exactly.
      {"own", "get_settings", runs("get_settings", "own")},
      {"own", "send_email", runs("send_email", "own")},
      {"own", "set_settings", refused("set_settings", "own")},
      // Names in no table: refused, or unsupported when listed as a permission.
      {"own", "Get_settings", "error: unsupported extension command: Get_settings"},
      {"x", "Foo", "error: unsupported extension command: Foo"},
      {"x", "host_add_log", "error: unsupported extension command: host_add_log"},
      {"none", "host_add_log", refused("host_add_log", "none")},
      {"none", "Calculator", refused("Calculator", "none")},
  };
  for (const auto& c : cases) EXPECT_EQ(ran(c.id, c.command), c.answer) << c.id << " " << c.command;
}

TEST_F(RouterTest, BodiesGetArgsAndTokenUnchanged) {
  const json::Value args = json::Value::array({1, "two", nullptr});
  EXPECT_EQ(f.call(table, "st", "storage_get", args, std::string("tok")),
            R"({"args":[1,"two",null],"caller":"st","ran":"storage_get","token":"tok"})");
}

TEST_F(RouterTest, UnboundRowsAreUnsupportedAndMakeTheTableIncomplete) {
  HostCommandTable empty;
  EXPECT_EQ(f.call(empty, "reader", "getFile"), "error: unsupported extension command: getFile");
  EXPECT_EQ(f.call(empty, "none", "get_app_info"), "error: unsupported extension command: get_app_info");
  for (const HostCommand& c : kHostCommands) EXPECT_FALSE(empty.bound(c.name)) << c.name;
  EXPECT_TRUE(table.bound("send_email"));

  HostCommandTable most;
  for (const HostCommand& c : kHostCommands) {
    if (c.name != "send_email") most.bind(c.name, [](const HostRequest&) { return host_ok(); });
  }
  most.bind("host_add_log", [](const HostRequest&) { return host_ok(); });
  auto incomplete = most.complete();
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error(), "the extension host command table is incomplete: no body for send_email; bodies "
                                "for no command or empty: host_add_log");
  EXPECT_TRUE(host_command_table().complete());
}

TEST(HostCommands, BuiltinToolNames) {
  std::vector<std::string> tools;
  for (const HostCommand& c : kHostCommands) {
    if (is_extension_builtin_tool_command(c.name)) tools.emplace_back(c.name);
  }
  EXPECT_EQ(tools, (std::vector<std::string>{"calculator", "web_search", "read_document", "search_documents",
                                             "documents_in_conversation", "browse_and_extract",
                                             "extract_webpage_text", "mcp_list_resources", "mcp_invoke_tool"}));
  EXPECT_FALSE(is_extension_builtin_tool_command("get_app_info"));
  EXPECT_FALSE(is_extension_builtin_tool_command("Calculator"));
}

// The body runs on its own copy, with the registry free: an uninstall while
// it runs neither waits for it nor changes what it sees.
TEST_F(RouterTest, RunningCommandKeepsItsCopy) {
  HostCommandTable t;
  t.bind("storage_put", [this](const HostRequest& r) -> HostAnswer {
    f.ctx.state.extension_manager->write()->extensions.erase("st");
    return json::Value(r.extension.manifest.permissions);
  });
  EXPECT_EQ(f.call(t, "st", "storage_put"), R"(["storage"])");
  EXPECT_EQ(f.call(t, "st", "storage_put"), "error: extension not found: st");
}

TEST_F(RouterTest, ThroughTheIpcCommand) {
  auto bindings = std::make_shared<command_bindings::Table>();
  command_bindings::register_extension_commands(*bindings);
  command_bindings::Dispatcher dispatcher(bindings, f.ctx.state, f.ctx.host);
  auto invoke = [&](json::Value payload) {
    std::promise<command_bindings::Answer> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(dispatcher.dispatch({"extension_invoke", std::move(payload), std::nullopt, "main"},
                                    [&](command_bindings::Answer a) { answer.set_value(std::move(a)); }));
    auto a = future.get();
    return a ? json::dump(*a) : "error: " + json::dump(a.error());
  };
  EXPECT_EQ(invoke({{"extensionId", "nope"}, {"command", "calculator"}, {"args", json::Value::object()}}),
            R"(error: "extension not found: nope")");
  EXPECT_EQ(invoke({{"extensionId", "x"}, {"command", "storage_put"}, {"args", nullptr}, {"dashboardToken", nullptr}}),
            R"(error: "command 'storage_put' is not allowed for extension 'x'")");
}

}  // namespace
}  // namespace olv::extensions::host
