/*
 * Joins the parts of an object's key with "/" and cleans only the last one, the file name.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/object_key.h"

namespace olv::dashboard_server::artifacts {

namespace {

// Taking an unsigned char makes bytes from 0x80 up compare as large values, so none of them falls
// into a range.
bool kept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

std::string sanitize_filename(std::string_view filename) {
  std::string out;
  out.reserve(filename.size());
  for (unsigned char c : filename) {
    if (kept(c)) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      // One "_" per character: a UTF-8 continuation byte belongs to the
      // character its lead byte already replaced.
      out += '_';
    }
  }
  // Only the ends are trimmed, inner runs stay: "_a  b.gguf_" becomes "_a__b.gguf_" and then
  // "a__b.gguf".
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "model.gguf";
  const auto last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

std::string object_key(const ArtifactStorageConfig& config, std::string_view workspace,
                       const std::optional<std::string>& group, std::string_view user, std::string_view upload,
                       std::string_view filename) {
  // Trimming works on a view, so the config stays untouched: "//a/b//" gives "a/b", and "/" gives
  // nothing and so no leading "/".
  std::string_view prefix = config.key_prefix;
  while (prefix.starts_with('/')) prefix.remove_prefix(1);
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  std::string key;
  if (!prefix.empty()) {
    key += prefix;
    key += '/';
  }
  key += workspace;
  key += '/';
  if (group) {
    key += *group;
    key += '/';
  }
  key += user;
  key += '/';
  key += upload;
  key += '/';
  key += sanitize_filename(filename);
  return key;
}

}  // namespace olv::dashboard_server::artifacts
