#pragma once

// The workspace commands against the fake dashboard: a client slot that the
// harness can fill, and a call of a body as the router makes it.

#include <optional>
#include <string>

#include "platform/json/write.h"
#include "src/dashboard_commands/testing/command_harness.h"
#include "src/extensions/commands/filesystem/filesystem.h"

namespace olv::extensions::filesystem::testing {

using dashboard_commands::testing::CommandHarness;
using dashboard_commands::testing::FakeAnswer;
using dashboard_commands::testing::FakeCall;

// The bodies are called directly; the harness binds no command family.
inline void no_commands(command_bindings::Table&) {}

inline HostCall host_call(CommandHarness& h, json::Value args, std::optional<std::string> token = " tok ",
                          std::string extension_id = "x", std::shared_ptr<const host::PickedFiles> picked = nullptr) {
  return HostCall{std::move(extension_id), std::move(args), std::move(token), h.slot(), nullptr, std::move(picked)};
}

// The answer's JSON text, or the error text.
inline std::string text(const HostAnswer& answer) { return answer ? json::dump(*answer) : answer.error(); }

// The dashboard calls made after the connection's probe.
inline std::vector<FakeCall> dashboard_calls(CommandHarness& h) {
  std::vector<FakeCall> out;
  for (auto& c : h.fake().calls()) {
    if (c.operation != "GetInfo") out.push_back(std::move(c));
  }
  return out;
}

}  // namespace olv::extensions::filesystem::testing
