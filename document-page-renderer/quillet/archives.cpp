#include "document-page-renderer/quillet/archives.h"

#include "document-page-renderer/quillet/archive_reader.h"
#include "document-page-renderer/quillet/convert.h"

namespace quillet::archives {
namespace {

// Converts one member by its name inside the archive, like a file on disk.
Result<std::string> convert_member(const std::string& name, std::string_view data, CallContext& ctx) {
  return convert_from_bytes(data, Converter::from_path(name, lowered_extension(name)), ctx);
}

Result<std::string> listing(std::string_view content, ArchiveReader::Format format, CallContext& ctx) {
  if (ctx.archive_depth >= CallContext::kMaxArchiveDepth)
    return std::unexpected(ParsingError::archive("archive nesting too deep"));
  auto reader = ArchiveReader::open(content, format);
  if (!reader) return std::unexpected(reader.error());
  ++ctx.archive_depth;
  std::map<std::string, std::string> files;
  for (;;) {
    auto entry = reader->next();
    if (!entry) {
      --ctx.archive_depth;
      return std::unexpected(entry.error());
    }
    if (!*entry) break;
    const std::string& name = (*entry)->name;
    if (format == ArchiveReader::Format::Tar) {
      if (!(*entry)->regular) continue;
    } else if (name.empty() || name.ends_with('/') || name.ends_with('\\') || should_skip_file(name)) {
      continue;
    }
    auto data = reader->read(ctx);
    if (!data) {
      --ctx.archive_depth;
      return std::unexpected(data.error());
    }
    auto md = convert_member(name, *data, ctx);
    if (!md) {
      --ctx.archive_depth;
      return std::unexpected(md.error());
    }
    files[name] = std::move(*md);
  }
  --ctx.archive_depth;
  return FileTree::render(files);
}

}  // namespace

bool should_skip_file(std::string_view name) {
  if (name.starts_with("__MACOSX/") || name.find("/._") != std::string_view::npos) return true;
  std::size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return last.starts_with("._");
}

namespace {

// One prefix string grows and shrinks with the depth, so deep trees cost no
// copy per level.
void render_level(const std::map<std::string, FileTree::Node>& children, std::string& out, std::string& prefix) {
  std::size_t i = 0;
  for (const auto& [name, node] : children) {
    bool last = ++i == children.size();
    out += prefix;
    out += last ? "└── " : "├── ";
    out += name;
    if (!node.is_file) out += "/";
    out += "\n";
    if (!node.children.empty()) {
      std::size_t keep = prefix.size();
      prefix += last ? "    " : "│   ";
      render_level(node.children, out, prefix);
      prefix.resize(keep);
    }
  }
}

}  // namespace

void render_tree(const std::map<std::string, FileTree::Node>& children, std::string& out, const std::string& prefix) {
  std::string p = prefix;
  render_level(children, out, p);
}

std::string FileTree::render(const std::map<std::string, std::string>& files) {
  std::string out = "```file-tree\n";
  std::map<std::string, Node> root;
  for (const auto& [name, md] : files) {
    auto* level = &root;
    std::size_t start = 0;
    for (;;) {
      std::size_t slash = name.find('/', start);
      bool last = slash == std::string::npos;
      std::string component = name.substr(start, last ? std::string::npos : slash - start);
      auto [it, inserted] = level->try_emplace(component);
      if (inserted) it->second.is_file = last;
      if (last) break;
      level = &it->second.children;
      start = slash + 1;
    }
  }
  render_tree(root, out, "");
  out += "```\n\n";
  for (const auto& [name, md] : files) {
    out += "# File: ";
    out += name;
    out += "\n\n";
    out += md;
    out += "\n\n";
  }
  return out;
}

Result<std::string> parse_tar(std::string_view content, CallContext& ctx) {
  return listing(content, ArchiveReader::Format::Tar, ctx);
}

Result<std::string> parse_zip(std::string_view content, CallContext& ctx) {
  return listing(content, ArchiveReader::Format::Zip, ctx);
}

}  // namespace quillet::archives
