/*
 * Inflates a ZIP archive into a map of parts and answers questions about it from memory. The two
 * public factories open the archive from disk or from bytes and hand it to a common reader, which
 * fills the maps and then parses the content types, so a package is returned only when both steps
 * succeed. After that the lookups are const and share one key form for names. Finding the main
 * document starts from the package's own relationships, whose targets are resolved to part names
 * and checked against the stored parts.
 */
#include "document-page-renderer/markdown_converters/dovrex/opc/package.h"

#include <archive.h>
#include <archive_entry.h>

#include <fmt/format.h>
#include <memory>

#include "document-page-renderer/markdown_converters/dovrex/opc/encrypted_package.h"
#include "document-page-renderer/markdown_converters/dovrex/oxml/xml.h"

namespace olv::dovrex::opc {
namespace {

// Gives -1 for anything but a hex digit, which lets the caller leave a malformed escape as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Part names in relationship targets are URI references: %XX escapes stand
// for bytes.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie within the text, so a trailing "%2" is copied unchanged, as is "%zz".
    // "%20" gives 2 * 16 + 0 = 32, a space.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Steps over the two digits; the loop's own increment passes the '%'.
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Lets a unique_ptr free the archive on every return path of the factories, failures included.
struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive returns null when no error text is set, and a std::string must not be built from
// null.
std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

}  // namespace

std::string part_key(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // Folded by hand rather than with tolower, so the result does not depend on the locale and the
    // bytes of UTF-8 characters stay unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string resolve_target(std::string_view source_part, std::string_view target) {
  std::string t = percent_decode(target);
  if (auto hash = t.find('#'); hash != std::string::npos) t.resize(hash);
  std::string base;
  // A target with a leading slash counts from the package root, so the base stays empty and the
  // source's folder plays no part.
  if (!t.starts_with('/')) {
    const auto slash = source_part.rfind('/');
    base = slash == std::string_view::npos ? std::string() : std::string(source_part.substr(0, slash));
  }
  std::vector<std::string> segments;
  // Both paths push onto the same segment list, so ".." in the target can remove folders of the
  // base. From "/word/document.xml", "../media/a.png" starts with [word], drops it and gives
  // "/media/a.png".
  auto push_path = [&](std::string_view path) {
    std::size_t i = 0;
    while (i <= path.size()) {
      const auto next = path.find('/', i);
      const auto seg = path.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
      if (seg == "..") {
        // With no segment left, ".." is ignored, which keeps the result at or below the root.
        if (!segments.empty()) segments.pop_back();
      } else if (!seg.empty() && seg != ".") {
        segments.emplace_back(seg);
      }
      if (next == std::string_view::npos) break;
      i = next + 1;
    }
  };
  push_path(base);
  push_path(t);
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

// Reads from the archive's current position to its end and leaves freeing it to the caller. The
// first failure drops everything gathered so far.
doc::Result<Package> Package::read(archive* a, const Limits& limits) {
  Package pkg;
  std::uint64_t total = 0;
  std::size_t entries = 0;
  archive_entry* entry = nullptr;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      return doc::fail(fmt::format("failed to read ZIP archive: {}", archive_text(a)));
    }
    // Counted before directories are passed over, so they use up the allowance too. Exactly
    // max_entries entries are accepted; the next one fails.
    if (++entries > limits.max_entries) {
      return doc::fail(fmt::format("ZIP archive has more than {} entries", limits.max_entries));
    }
    const char* raw_name = archive_entry_pathname(entry);
    // Stored names get a leading slash, so "word/document.xml" becomes "/word/document.xml", the
    // form resolve_target produces.
    const std::string name = std::string("/") + (raw_name ? raw_name : "");
    if (archive_entry_filetype(entry) == AE_IFDIR || name.ends_with('/')) continue;
    // A declared size past the budget is refused before anything is inflated.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0 &&
        total + static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_total_bytes) {
      return doc::fail(fmt::format("ZIP archive inflates past {} bytes at {}", limits.max_total_bytes, name));
    }
    std::string data;
    // Sized from the header when that fits the budget, so a large part is not
    // held twice while its string grows.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      data.reserve(static_cast<std::size_t>(archive_entry_size(entry)));
    }
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n < 0) return doc::fail(fmt::format("failed to read {} from ZIP archive: {}", name, archive_text(a)));
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      // Sizes in the headers may lie: the inflated bytes themselves are counted.
      if (total > limits.max_total_bytes) {
        return doc::fail(fmt::format("ZIP archive inflates past {} bytes at {}", limits.max_total_bytes, name));
      }
      data.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // Gives back memory when over a quarter of the size is spare, as when a header declares 1000
    // bytes and 700 arrive: 1000 > 700 + 175.
    if (data.capacity() > data.size() + data.size() / 4) data.shrink_to_fit();
    const std::string key = part_key(name);
    if (pkg.parts_.contains(key)) continue;  // the first of two equal names wins
    // Both maps gain the same key together; main_document_part relies on this when it calls
    // names_.at after finding a part.
    pkg.names_.emplace(key, name);
    pkg.parts_.emplace(key, std::move(data));
  }
  // Must follow the loop, since it looks its XML up among the stored parts. A ZIP archive without
  // that part is refused here.
  if (auto ct = pkg.read_content_types(); !ct) return std::unexpected(ct.error());
  pkg.inflated_ = total;
  return pkg;
}

doc::Result<Package> Package::open(const std::filesystem::path& path, const Limits& limits) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    // The check for an encrypted package runs only after the open has failed, so a readable
    // archive does not pay for a second scan of the file.
    if (is_encrypted_package_file(path)) return doc::fail(std::string(kPasswordProtected));
    return doc::fail(fmt::format("failed to open ZIP archive: {}", archive_text(a.get())));
  }
  return read(a.get(), limits);
}

// The parts are copied out while reading, so the package does not refer to `zip` once this
// returns.
doc::Result<Package> Package::from_bytes(std::string_view zip, const Limits& limits) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK) {
    if (is_encrypted_package(zip)) return doc::fail(std::string(kPasswordProtected));
    return doc::fail(fmt::format("failed to open ZIP archive: {}", archive_text(a.get())));
  }
  return read(a.get(), limits);
}

doc::Result<void> Package::read_content_types() {
  const std::string* xml = part("/[Content_Types].xml");
  if (!xml) return doc::fail("package has no [Content_Types].xml");
  auto parsed = oxml::XmlPart::parse(*xml, "/[Content_Types].xml");
  if (!parsed) return std::unexpected(parsed.error());
  for (const auto& node : parsed->root().children()) {
    const std::string_view n = node.name();
    if (n == "ct:Default") {
      // Extensions compare as the names they end do.
      defaults_[part_key(node.attribute("Extension").value())] = node.attribute("ContentType").value();
    } else if (n == "ct:Override") {
      // Assignment means the last of several entries for one name wins, unlike parts, where the
      // first does.
      overrides_[part_key(node.attribute("PartName").value())] = node.attribute("ContentType").value();
    }
  }
  return {};
}

// The pointer refers to the package's own storage and must not outlive it; null means there is no
// such part.
const std::string* Package::part(std::string_view name) const {
  auto it = parts_.find(part_key(name));
  return it == parts_.end() ? nullptr : &it->second;
}

// Names come in the order of their lower-cased keys, not in archive order, with the spelling the
// archive gave them.
std::vector<std::string> Package::part_names() const {
  std::vector<std::string> out;
  out.reserve(names_.size());
  for (const auto& [key, name] : names_) out.push_back(name);
  return out;
}

std::string Package::content_type(std::string_view name) const {
  const std::string key = part_key(name);
  if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // The dot must come after the last slash, so a dot in a folder name is not taken for an
  // extension. "/word/media/image1.png" has them at 18 and 11, and "png" is looked up.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    if (auto it = defaults_.find(key.substr(dot + 1)); it != defaults_.end()) return it->second;
  }
  return {};
}

// Parses the XML anew on each call, so callers that need the list repeatedly should keep it.
doc::Result<std::vector<Relationship>> Package::relationships(std::string_view part_name) const {
  const auto slash = part_name.rfind('/');
  const std::string folder = slash == std::string_view::npos ? std::string() : std::string(part_name.substr(0, slash));
  const std::string file = slash == std::string_view::npos ? std::string(part_name) : std::string(part_name.substr(slash + 1));
  // "/word/document.xml" gives "/word/_rels/document.xml.rels"; the empty name gives
  // "/_rels/.rels", the package's own relationships.
  const std::string rels_name = folder + "/_rels/" + file + ".rels";
  std::vector<Relationship> out;
  const std::string* xml = part(rels_name);
  if (!xml) return out;
  auto parsed = oxml::XmlPart::parse(*xml, rels_name);
  if (!parsed) return std::unexpected(parsed.error());
  const std::string source = part_name.empty() ? "/" : std::string(part_name);
  for (const auto& node : parsed->root().children()) {
    if (std::string_view(node.name()) != "rel:Relationship") continue;
    Relationship rel;
    rel.id = node.attribute("Id").value();
    rel.type = node.attribute("Type").value();
    rel.external = std::string_view(node.attribute("TargetMode").value()) == "External";
    const std::string target = node.attribute("Target").value();
    // An external target may be a URL, which decoding and folding segments would alter. Without a
    // TargetMode the target counts as internal.
    rel.target = rel.external ? target : resolve_target(source, target);
    out.push_back(std::move(rel));
  }
  return out;
}

doc::Result<std::string> Package::main_document_part() const {
  auto rels = relationships("");
  if (!rels) return std::unexpected(rels.error());
  for (const auto& rel : *rels) {
    // Only the end of the type is compared, so differing URI prefixes are accepted. The first
    // internal match decides: if its part is missing, the call fails without trying later ones.
    if (!rel.external && rel.type.ends_with("/officeDocument")) {
      if (!part(rel.target)) return doc::fail(fmt::format("main document part {} is missing", rel.target));
      // Returns the archive's spelling, which may differ in case from the relationship's target.
      return names_.at(part_key(rel.target));
    }
  }
  return doc::fail("package has no main document relationship");
}

}  // namespace olv::dovrex::opc
