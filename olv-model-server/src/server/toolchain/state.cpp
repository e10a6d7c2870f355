/*
 * Turns the toolchain state into TOML text and back, without touching the file itself. Writing
 * builds the text by hand with its own escaping; reading uses toml++ and then checks the keys one
 * by one. Both sides must agree on key names and on which keys are optional. A single wrong key
 * rejects the whole text with a message, which the recipe passes on as a state file error.
 */
#include "olv-model-server/src/server/toolchain/state.h"

#include <toml++/toml.h>

#include <cstdio>
#include <sstream>

namespace olv::model_server {
namespace {

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters.
    // As unsigned they reach the last branch and are copied unchanged, so UTF-8 text survives.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04X", u);
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string type_name(const toml::node& node) {
  std::ostringstream out;
  out << node.type();
  return out.str();
}

}  // namespace

std::string ToolchainState::to_toml() const {
  std::string out;
  if (repo_tag) out += "repo_tag = " + toml_string(*repo_tag) + "\n";
  out += "status = " + toml_string(member_name(status)) + "\n";
  if (compute_backend) out += "compute_backend = " + toml_string(member_name(*compute_backend)) + "\n";
  // Written even when there are no arguments, as "[]", because from_toml rejects a text without
  // this key.
  out += "actual_build_args = [";
  bool first = true;
  for (const auto& arg : actual_build_args) {
    out += first ? "" : ", ";
    out += toml_string(arg);
    first = false;
  }
  out += "]\n";
  out += "fail_count = " + std::to_string(fail_count) + "\n";
  if (toolchain_dir) out += "toolchain_dir = " + toml_string(*toolchain_dir) + "\n";
  return out;
}

std::expected<ToolchainState, std::string> ToolchainState::from_toml(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& error) {
    std::ostringstream out;
    out << error;
    return std::unexpected(out.str());
  }
  ToolchainState state;

  // Three results: an error for a wrong type or a missing required key, an empty optional for a
  // missing optional key, else the string.
  auto string_key = [&](std::string_view key, bool required) -> std::expected<std::optional<std::string>, std::string> {
    const toml::node* node = table.get(key);
    if (!node) {
      if (required) return std::unexpected("missing field `" + std::string(key) + "`");
      return std::optional<std::string>{};
    }
    if (!node->is_string()) {
      return std::unexpected("invalid type: " + type_name(*node) + ", expected a string for key `" + std::string(key) + "`");
    }
    return std::optional<std::string>{node->value<std::string>()};
  };

  auto tag = string_key("repo_tag", false);
  if (!tag) return std::unexpected(tag.error());
  state.repo_tag = *tag;

  auto status = string_key("status", true);
  if (!status) return std::unexpected(status.error());
  // The double dereference relies on the key being required: a missing status has already returned
  // as an error.
  auto status_value = build_install_status_from_member(**status);
  if (!status_value) {
    return std::unexpected("unknown variant `" + **status +
                           "`, expected one of `Installed`, `Built`, `NotBuiltOrInstalled`, `CustomBinPath`");
  }
  state.status = *status_value;

  auto backend = string_key("compute_backend", false);
  if (!backend) return std::unexpected(backend.error());
  if (*backend) {
    auto backend_value = compute_backend_from_member(**backend);
    if (!backend_value) {
      return std::unexpected("unknown variant `" + **backend +
                             "`, expected one of `Cpu`, `Cuda`, `Rocm`, `Vulkan`, `Metal`");
    }
    state.compute_backend = *backend_value;
  }

  const toml::node* args = table.get("actual_build_args");
  if (!args) return std::unexpected("missing field `actual_build_args`");
  const toml::array* array = args->as_array();
  if (!array) return std::unexpected("invalid type: " + type_name(*args) + ", expected a sequence");
  for (const toml::node& element : *array) {
    if (!element.is_string()) return std::unexpected("invalid type: " + type_name(element) + ", expected a string");
    state.actual_build_args.insert(*element.value<std::string>());
  }

  const toml::node* count = table.get("fail_count");
  if (!count) return std::unexpected("missing field `fail_count`");
  if (!count->is_integer()) return std::unexpected("invalid type: " + type_name(*count) + ", expected u8");
  // Read at full width and checked before it is narrowed; otherwise 256 would turn into 0 and pass
  // for a clean count.
  std::int64_t n = *count->value<std::int64_t>();
  if (n < 0 || n > 255) return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected u8");
  state.fail_count = static_cast<std::uint8_t>(n);

  auto folder = string_key("toolchain_dir", false);
  if (!folder) return std::unexpected(folder.error());
  state.toolchain_dir = *folder;
  return state;
}

}  // namespace olv::model_server
