#include <sys/stat.h>

#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/read_file_bytes.h"
#include "src/utils/read_regular_file.h"

namespace olv::dashboard_commands {

namespace {

std::string read_failure(std::string_view why) { return "Failed to read file: " + std::string(why); }

}  // namespace

std::string final_component(std::string_view path) {
  // As path components go: repeated and trailing slashes and "." parts
  // name nothing; "..", the root and an empty path have no final name.
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return "unknown";
  return std::string(last);
}

std::expected<ReadFileBytesReply, std::string> read_file_bytes_at(const std::string& path) {
  struct stat meta{};
  if (::stat(path.c_str(), &meta) != 0) return std::unexpected("File does not exist: " + path);
  const std::string filename = final_component(path);
  auto content = utils::read_regular_file_bytes(path, kReadFileBytesLimit);
  if (!content) return std::unexpected(read_failure(content.error()));
  const std::size_t size = content->size();
  return ReadFileBytesReply{filename, std::move(*content), size};
}

json::Ordered write_json(const ReadFileBytesReply& reply) {
  json::Ordered out = json::Ordered::object();
  out["filename"] = reply.filename;
  // Binary, written as an array of byte values: a fraction of the memory an
  // array of JSON numbers would take.
  out["content"] = json::Ordered::binary(reply.content);
  out["size"] = reply.size;
  return out;
}

Answer read_file_bytes(CommandContext&, const Args& args) {
  auto reply = read_file_bytes_at(args.get<std::string>("filePath"));
  if (!reply) return command_bindings::fail(std::move(reply.error()));
  return write_json(*reply);
}

}  // namespace olv::dashboard_commands
