/*
 * Exercises the decision on which commands a page may call and which addresses may be handed to
 * the opener. A command key and a CallOrigin go into AccessList::check, which yields success or an
 * error text. The opener tests take the "opener" scope from the same built-in list, or build one
 * by hand, and pass it to check_open_url; link clicks go to link_goes_to_opener. Everything runs
 * as plain calls on values, with no window or application started.
 */
#include <gtest/gtest.h>

#include "platform/shell/access_list.h"
#include <gdk/gdk.h>

#include "platform/shell/plugins/opener.h"

using olv::shell::AccessList;
using olv::shell::CallOrigin;

namespace {

// The fields are the window label, the view label, whether the page is local, and the page's
// address.
const CallOrigin kMain{"main", "main", true, "app://localhost"};
const CallOrigin kOther{"settings", "settings", true, "app://localhost"};
// Has the labels of kMain and differs only in the local flag and address, so its refusals show
// that a matching label is not enough.
const CallOrigin kRemote{"main", "main", false, "http://127.0.0.1:8123"};

// Flattens the result to one string, so a table row can hold either "ok" or the exact refusal
// text.
std::string gate(const AccessList& list, const std::string& key, const CallOrigin& origin) {
  auto r = list.check(key, origin);
  return r ? "ok" : r.error();
}

}  // namespace

TEST(AccessList, MainWindowCapability) {
  const AccessList list = olv::shell::main_window_access_list();
  // Counts command keys, not grants, because several grants can sit under one key. Adding or
  // removing a command in the built-in list means changing this number too.
  EXPECT_EQ(list.allowed.size(), 105u);
  EXPECT_TRUE(list.denied.empty());
  // With this flag off, a key without the "plugin:" prefix passes for a local page even if no such
  // command exists, as "no_such_command" shows.
  EXPECT_FALSE(list.gate_app_commands);

  struct Case {
    std::string key;
    CallOrigin origin;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plugin:dialog|open", kMain, "ok"},
      {"plugin:dialog|message", kMain, "ok"},
      {"plugin:window|show", kMain, "ok"},
      {"plugin:window|start_dragging", kMain, "ok"},
      {"plugin:process|restart", kMain, "ok"},
      {"plugin:process|exit", kMain, "ok"},
      {"plugin:updater|check", kMain, "ok"},
      {"plugin:updater|download", kMain, "ok"},
      {"plugin:updater|install", kMain, "ok"},
      {"plugin:updater|download_and_install", kMain, "ok"},
      {"plugin:opener|open_url", kMain, "ok"},
      {"plugin:dialog|open", kOther, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:opener|open_path", kMain, "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:window|close", kMain, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|set_title", kMain, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:foo|bar", kMain, "Command plugin:foo|bar not allowed by ACL"},
      {"plugin:single-instance|x", kMain, "Command plugin:single-instance|x not allowed by ACL"},
      {"plugin:dialog|open", kRemote, "Command plugin:dialog|open not allowed by ACL"},
      // The program's own commands are not gated for local pages, from any window.
      {"get_logs", kMain, "ok"},
      {"get_logs", kOther, "ok"},
      {"no_such_command", kMain, "ok"},
      {"get_logs", kRemote, "Command get_logs not allowed by ACL"},
  };
  for (const auto& c : cases) EXPECT_EQ(gate(list, c.key, c.origin), c.expected) << c.key << " from " << c.origin.window;
}

TEST(AccessList, DeniedEntriesAndRemoteGrants) {
  AccessList list;
  // A grant holds an optional remote address pattern, window label patterns and view label
  // patterns. With no address pattern it serves local pages.
  list.allowed["plugin:x|y"].push_back({std::nullopt, {"win-*"}, {}});
  list.allowed["plugin:x|remote"].push_back({"https://example.test/*", {"main"}, {}});
  list.allowed["plugin:x|view"].push_back({std::nullopt, {}, {"panel"}});
  // win-2 matches both the allowed "win-*" and this entry, and the denied entry decides; win-1
  // matches only the former and passes.
  list.denied["plugin:x|y"].push_back({std::nullopt, {"win-2"}, {}});

  EXPECT_EQ(gate(list, "plugin:x|y", {"win-1", "", true, ""}), "ok");
  EXPECT_NE(gate(list, "plugin:x|y", {"win-2", "", true, ""}), "ok");
  EXPECT_EQ(gate(list, "plugin:x|remote", {"main", "", false, "https://example.test/page"}), "ok");
  EXPECT_NE(gate(list, "plugin:x|remote", {"main", "", false, "https://other.test/page"}), "ok");
  // A grant with an address pattern does not extend to local pages, even when the window label
  // fits.
  EXPECT_NE(gate(list, "plugin:x|remote", {"main", "", true, "app://localhost"}), "ok");
  // The view label alone is enough here, as the grant names no window.
  EXPECT_EQ(gate(list, "plugin:x|view", {"whatever", "panel", true, ""}), "ok");

  // Turning the flag on makes the program's own commands need an entry as well, so the call that
  // passes from kMain in the previous test is now refused.
  list.gate_app_commands = true;
  EXPECT_EQ(gate(list, "get_logs", kMain), "Command get_logs not allowed by ACL");
}

TEST(Opener, UrlScopeOfTheMainWindow) {
  const AccessList list = olv::shell::main_window_access_list();
  const auto* scope = list.global_scope("opener");
  ASSERT_NE(scope, nullptr);
  for (const char* url : {"https://x", "https://example.com/a?b#c", "http://127.0.0.1:80/", "mailto:a@b.c",
                          "tel:+123", "https://"})
    EXPECT_TRUE(olv::shell::check_open_url(url, false, scope)) << url;
  for (const char* url : {"ftp://x", "file:///etc/passwd", "HTTPS://x", "Https://x", "example.com", "",
                          "javascript:alert(1)", " https://x", "httpsx://y"}) {
    auto r = olv::shell::check_open_url(url, false, scope);
    // Has to stop the test on success, since error() may not be read from a result that holds a
    // value.
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + url);
  }
  // Naming an application to open with is refused even for an allowed address.
  EXPECT_EQ(olv::shell::check_open_url("https://x", true, scope).error(), "Not allowed to open url https://x");
}

TEST(Opener, DenyPatternsWin) {
  // The allow pattern also covers blocked.test, so the refusal below can come only from the deny
  // list.
  olv::shell::ScopeLists scope{.allow = {nlohmann::json::object({{"url", "https://*"}})},
                               .deny = {nlohmann::json::object({{"url", "https://blocked.test/*"}})}};
  EXPECT_TRUE(olv::shell::check_open_url("https://ok.test/", false, &scope));
  EXPECT_FALSE(olv::shell::check_open_url("https://blocked.test/a", false, &scope));
  // A null scope permits nothing, as opposed to lifting the limits.
  EXPECT_FALSE(olv::shell::check_open_url("https://x", false, nullptr));
}

TEST(Opener, WhichLinkClicksGoToTheOpener) {
  using olv::shell::link_goes_to_opener;
  struct Case {
    bool new_window;
    unsigned button, modifiers;
    const char* url;
    bool expected;
  };
  const Case cases[] = {
      {true, 1, 0, "https://x", true},                  // target _blank, primary button
      {true, 1, 0, "mailto:a@b", true},
      {true, 1, 0, "tel:1", true},
      {true, 1, 0, "http://x", true},
      {false, 1, 0, "https://x", false},                // an ordinary link stays in the webview
      {true, 2, 0, "https://x", false},                 // middle button
      {true, 1, GDK_MOD1_MASK, "https://x", false},     // Option
      {true, 1, GDK_SUPER_MASK, "https://x", false},    // Command
      {false, 1, GDK_CONTROL_MASK, "https://x", true},  // Control: any link
      {false, 2, GDK_SHIFT_MASK, "https://x", true},    // Shift: any link
      {true, 1, 0, "ftp://x", false},                   // other schemes are left alone
      {false, 1, GDK_CONTROL_MASK, "app://localhost/x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(link_goes_to_opener(c.new_window, c.button, c.modifiers, c.url), c.expected)
        << c.url << " new_window=" << c.new_window << " button=" << c.button << " mods=" << c.modifiers;
}
