/*
 * Turns tar or zip bytes into one markdown document: members are read in turn, converted through
 * convert_from_bytes and collected by name before any output is built. A member can itself be an
 * archive, so this path recurses, and the one CallContext handed along carries the nesting depth
 * and byte budget for the whole nest. The finished map feeds both the drawn tree and the sections
 * after it. The first member that cannot be read or converted fails the whole archive.
 */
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
  // Raised only once open has succeeded, so the returns above leave the count alone and each
  // return below must lower it once. A fresh context starts at 0; with 16 archives open inside
  // each other, the next one is refused.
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
    // Tar members are judged by their type alone; the name filter applies to zips, where a
    // trailing slash or backslash marks a folder.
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
    // A repeated name overwrites the earlier result, so the last member wins and is listed once.
    files[name] = std::move(*md);
  }
  --ctx.archive_depth;
  return FileTree::render(files, ctx);
}

}  // namespace

bool should_skip_file(std::string_view name) {
  if (name.starts_with("__MACOSX/") || name.find("/._") != std::string_view::npos) return true;
  std::size_t slash = name.rfind('/');
  // With a slash present, the "/._" search above has already matched such a name, so this part
  // decides for names without one, like "._a.txt".
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return last.starts_with("._");
}

namespace {

constexpr const char* kListingOverBudget = "archive listing is larger than 1 GiB";

// One prefix string grows and shrinks with the depth, so deep trees cost no
// copy per level. Every line is charged to the call's budget.
bool render_level(const std::map<std::string, FileTree::Node>& children, std::string& out, std::string& prefix,
                  CallContext* ctx) {
  std::size_t i = 0;
  for (const auto& [name, node] : children) {
    bool last = ++i == children.size();
    const std::size_t before = out.size();
    out += prefix;
    out += last ? "└── " : "├── ";
    out += name;
    if (!node.is_file) out += "/";
    out += "\n";
    if (ctx && !ctx->charge(out.size() - before)) return false;
    if (!node.children.empty()) {
      // The old length is saved because the two pieces differ in bytes: 4 for the spaces, 6 for
      // the bar and its spaces.
      std::size_t keep = prefix.size();
      prefix += last ? "    " : "│   ";
      if (!render_level(node.children, out, prefix, ctx)) return false;
      prefix.resize(keep);
    }
  }
  return true;
}

// The tree of the names: a node per component down to kMaxDrawnDepth levels;
// what lies deeper is one last component, the rest of the name as it stands.
std::map<std::string, FileTree::Node> build_tree(const std::map<std::string, std::string>& files) {
  std::map<std::string, FileTree::Node> root;
  for (const auto& [name, md] : files) {
    auto* level = &root;
    std::size_t start = 0;
    for (int depth = 1;; ++depth) {
      std::size_t slash = depth < FileTree::kMaxDrawnDepth ? name.find('/', start) : std::string::npos;
      bool last = slash == std::string::npos;
      auto [it, inserted] = level->try_emplace(name.substr(start, last ? std::string::npos : slash - start));
      // The first name to reach a node decides its kind. With "a" and "a/b", "a" sorts first and
      // stays a file, yet still gets "b" as a child.
      if (inserted) it->second.is_file = last;
      if (last) break;
      level = &it->second.children;
      start = slash + 1;
    }
  }
  return root;
}

}  // namespace

void render_tree(const std::map<std::string, FileTree::Node>& children, std::string& out, const std::string& prefix) {
  std::string p = prefix;
  render_level(children, out, p, nullptr);
}

Result<std::string> FileTree::render(const std::map<std::string, std::string>& files, CallContext& ctx) {
  auto over = [] { return std::unexpected(ParsingError::archive(kListingOverBudget)); };
  std::string out = "```file-tree\n";
  std::size_t sections = 0;
  // The 12 is the fixed text of a section: 8 bytes of "# File: " and two blank-line pairs of 2
  // bytes each.
  for (const auto& [name, md] : files) sections += 12 + name.size() + md.size();
  std::string prefix;
  if (!render_level(build_tree(files), out, prefix, &ctx)) return over();
  out.reserve(out.size() + 5 + sections);
  out += "```\n\n";
  for (const auto& [name, md] : files) {
    // The section's heading is the listing's own text; the member's markdown
    // was counted as it was read.
    if (!ctx.charge(name.size() + 12)) return over();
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
