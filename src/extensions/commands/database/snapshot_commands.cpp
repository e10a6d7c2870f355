// upsert_document_snapshot and delete_document_snapshot: an extension's own
// hidden document in the vector store, scoped to its id and source.
#include "src/extensions/commands/database/snapshot_commands.h"

#include <algorithm>

#include "platform/url/utf8.h"
#include "src/extensions/commands/dispatch/families.h"
#include "src/extensions/commands/dispatch/tool_arguments.h"
#include "src/extensions/install_request.h"
#include "src/vector_db/document_text.h"
#include "src/vector_db/vector_db.h"

namespace olv::extensions::host {

namespace {

constexpr std::uint32_t kDefaultChunkSize = 1200;
constexpr std::uint32_t kMinChunkSize = 128;
constexpr std::uint32_t kMaxChunkSize = 16384;

bool blank(std::string_view text) { return url::trim_white_space(text).empty(); }

// The member maxChunkSize when present (whatever it holds), else
// max_chunk_size; a non-negative integer is brought into range, anything
// else gives the default.
std::uint32_t chunk_size(const json::Value& args) {
  if (!args.is_object()) return kDefaultChunkSize;
  auto it = args.find("maxChunkSize");
  if (it == args.end()) it = args.find("max_chunk_size");
  if (it == args.end()) return kDefaultChunkSize;
  std::uint64_t n = 0;
  if (it->is_number_unsigned()) {
    n = it->get<std::uint64_t>();
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(it->get<std::int64_t>());
  } else {
    return kDefaultChunkSize;
  }
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(n, kMinChunkSize, kMaxChunkSize));
}

// A dot segment as the document name would make the path's last component
// something else than the name.
bool dot_segment(std::string_view name) { return name == "." || name == ".."; }

std::string document_path(std::string_view extension_id, std::string_view name) {
  return "extension-snapshots/" + std::string(extension_id) + "/" + std::string(name);
}

vector_db::ExtensionScope scope_of(std::string_view extension_id) {
  return {std::string(extension_id), std::string(kSnapshotSource)};
}

HostAnswer upsert_document_snapshot(const HostRequest& r) {
  auto given = get_str_arg_or(r.args, "documentName", "document_name");
  if (!given || blank(*given)) return host_fail("documentName is required");
  const std::string name = sanitize_extension_document_name(*given);
  if (dot_segment(name)) return host_fail("documentName is required");
  auto content = get_str_arg_or(r.args, "content", "text");
  if (!content) return host_fail("content is required");
  const std::uint32_t size = chunk_size(r.args);

  auto store = r.ctx.state.vector_db->read();
  if (!store->has_value()) return host_fail("vector database not initialized");
  const std::string path = document_path(r.extension_id, name);
  const vector_db::DocumentInsertMetadata metadata{std::string(kSnapshotSource), std::string(r.extension_id), true};
  if (auto replaced = vector_db::replace_document_text_with_metadata(**store, path, *content, size, metadata);
      !replaced) {
    return host_fail("replace document snapshot failed: " + replaced.error());
  }
  return json::Value{{"ok", true},
                     {"documentName", name},
                     {"documentPath", path},
                     {"maxChunkSize", size},
                     {"hiddenFromDocumentList", true}};
}

HostAnswer delete_document_snapshot(const HostRequest& r) {
  std::optional<std::string> given;
  bool from_path = false;
  for (std::string_view key : {"documentName", "document_name", "documentPath", "document_path"}) {
    if ((given = get_str_arg(r.args, key))) {
      from_path = key.starts_with("document_path") || key.starts_with("documentPath");
      break;
    }
  }
  if (!given || blank(*given)) return host_fail("documentName or documentPath is required");
  // The path an upsert answered ends in the document name.
  std::string_view last = *given;
  if (from_path) {
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  }
  const std::string name = sanitize_extension_document_name(last);
  if (dot_segment(name)) return host_fail("documentName or documentPath is required");

  auto store = r.ctx.state.vector_db->read();
  if (!store->has_value()) return host_fail("vector database not initialized");
  if (auto deleted = (*store)->delete_extension_document(name, scope_of(r.extension_id)); !deleted) {
    return host_fail("delete document snapshot failed: " + deleted.error());
  }
  return json::Value{{"ok", true}, {"documentName", name}, {"documentPath", document_path(r.extension_id, name)}};
}

}  // namespace

std::string sanitize_extension_document_name(std::string_view given) {
  const std::string_view trimmed = url::trim_white_space(given);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    const unsigned char c = static_cast<unsigned char>(trimmed[i]);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    out += keep ? static_cast<char>(c) : '_';
    // One "_" per character, whatever its encoded length.
    std::size_t length = 1;
    if (c >= 0xF0) length = 4;
    else if (c >= 0xE0) length = 3;
    else if (c >= 0xC0) length = 2;
    i += std::min(length, trimmed.size() - i);
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "snapshot.txt";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  if (out.find('.') == std::string::npos) out += ".txt";
  return out;
}

void register_snapshot_host_commands(HostCommandTable& t) {
  t.bind("upsert_document_snapshot", upsert_document_snapshot);
  t.bind("delete_document_snapshot", delete_document_snapshot);
}

}  // namespace olv::extensions::host
