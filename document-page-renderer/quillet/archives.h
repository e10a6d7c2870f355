#pragma once

// Archives as one markdown document: the file tree in a fenced block, then
// each member converted by the same selection as a file on disk.

#include <map>
#include <string>
#include <string_view>

#include "document-page-renderer/quillet/context.h"
#include "document-page-renderer/quillet/error.h"

namespace quillet::archives {

Result<std::string> parse_tar(std::string_view content, CallContext& ctx);
Result<std::string> parse_zip(std::string_view content, CallContext& ctx);

// Resource forks and the folder macOS adds to ZIPs.
bool should_skip_file(std::string_view name);

struct FileTree {
  struct Node {
    std::map<std::string, Node> children;
    bool is_file = false;
  };
  // Folders drawn below this depth would cost a line of prefix each: the
  // rest of a deeper name is drawn as one entry.
  static constexpr int kMaxDrawnDepth = 64;
  // The fenced tree, then "# File: name" sections, names in byte order. The
  // text it adds is charged to the call's budget; past it, an Archive error.
  static Result<std::string> render(const std::map<std::string, std::string>& files, CallContext& ctx);
};

void render_tree(const std::map<std::string, FileTree::Node>& children, std::string& out, const std::string& prefix);

}  // namespace quillet::archives
