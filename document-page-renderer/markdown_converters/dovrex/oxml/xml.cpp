#include "document-page-renderer/markdown_converters/dovrex/oxml/xml.h"

#include "document-page-renderer/markdown_converters/dovrex/oxml/entities.h"
#include "document-page-renderer/markdown_converters/dovrex/oxml/memory_budget.h"

#include <fmt/format.h>
#include <malloc.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace olv::dovrex::oxml {
namespace {

struct Known {
  std::string_view uri;
  std::string_view prefix;
};

// Transitional and strict URIs of the vocabularies read here.
constexpr Known known[] = {
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", "w"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", "r"},
    {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", "wp"},
    {"http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing", "wp"},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
    {"http://purl.oclc.org/ooxml/drawingml/main", "a"},
    {"http://schemas.openxmlformats.org/drawingml/2006/picture", "pic"},
    {"http://purl.oclc.org/ooxml/drawingml/picture", "pic"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/math", "m"},
    {"http://purl.oclc.org/ooxml/officeDocument/math", "m"},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", "mc"},
    {"http://schemas.openxmlformats.org/package/2006/relationships", "rel"},
    {"http://schemas.openxmlformats.org/package/2006/content-types", "ct"},
    {"http://schemas.openxmlformats.org/package/2006/metadata/core-properties", "cp"},
    {"http://purl.org/dc/elements/1.1/", "dc"},
    {"http://purl.org/dc/terms/", "dcterms"},
};

// Vocabularies whose elements this reader interprets: a markup-compatibility
// Choice is taken only when everything it requires is among them.
bool understood_prefix(std::string_view p) {
  return p == "w" || p == "r" || p == "wp" || p == "a" || p == "pic" || p == "m";
}

struct Binding {
  std::string prefix;  // as written in the file; "" for the default namespace
  std::string canonical;
};

class Renamer {
 public:
  std::string canonical_for_uri(std::string_view uri) {
    for (const auto& k : known) {
      if (k.uri == uri) return std::string(k.prefix);
    }
    for (std::size_t i = 0; i < unknown_.size(); ++i) {
      if (unknown_[i] == uri) return fmt::format("ns{}", i);
    }
    unknown_.emplace_back(uri);
    return fmt::format("ns{}", unknown_.size() - 1);
  }

  // The canonical prefix bound to `prefix` in the current scope; nothing when
  // unbound (or, for the default namespace, unset).
  const std::string* lookup(std::string_view prefix) const {
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
      if (it->prefix == prefix) return &it->canonical;
    }
    return nullptr;
  }

  void enter(pugi::xml_node node) {
    std::size_t pushed = 0;
    for (auto attr : node.attributes()) {
      const std::string_view n = attr.name();
      if (n == "xmlns") {
        scope_.push_back({"", std::string(attr.value()).empty() ? std::string() : canonical_for_uri(attr.value())});
        ++pushed;
      } else if (n.starts_with("xmlns:")) {
        scope_.push_back({std::string(n.substr(6)), canonical_for_uri(attr.value())});
        ++pushed;
      }
    }
    pushed_.push_back(pushed);

    node.set_name(qualified(node.name(), true).c_str());
    for (auto attr : node.attributes()) {
      const std::string_view n = attr.name();
      if (n == "xmlns" || n.starts_with("xmlns:")) continue;
      if (n.find(':') != std::string_view::npos) attr.set_name(qualified(n, false).c_str());
    }
    if (std::string_view(node.name()) == "mc:Choice") {
      node.append_attribute("olv-understood").set_value(requires_understood(node.attribute("Requires").value()));
    }
  }

  void leave() {
    scope_.resize(scope_.size() - pushed_.back());
    pushed_.pop_back();
  }

 private:
  std::string qualified(std::string_view name, bool element) {
    const auto colon = name.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (prefix == "xml") return std::string(name);
    // Unprefixed attributes belong to no namespace.
    if (prefix.empty() && !element) return std::string(name);
    const std::string* canonical = lookup(prefix);
    if (!canonical || canonical->empty()) {
      return prefix.empty() ? std::string(local) : "unbound-" + std::string(prefix) + ":" + std::string(local);
    }
    return *canonical + ":" + std::string(local);
  }

  bool requires_understood(std::string_view list) {
    bool any = false;
    std::size_t i = 0;
    while (i < list.size()) {
      while (i < list.size() && list[i] == ' ') ++i;
      std::size_t j = i;
      while (j < list.size() && list[j] != ' ') ++j;
      if (j > i) {
        any = true;
        const std::string* canonical = lookup(list.substr(i, j - i));
        if (!canonical || !understood_prefix(*canonical)) return false;
      }
      i = j;
    }
    return any;
  }

  std::vector<std::string> unknown_;
  std::vector<Binding> scope_;
  std::vector<std::size_t> pushed_;
};

// Depth-first over the element tree without recursion: element nesting comes
// from the file and may be arbitrarily deep.
template <class Enter, class Leave>
void walk(pugi::xml_node root, Enter&& enter, Leave&& leave) {
  pugi::xml_node node = root;
  while (node) {
    bool descend = false;
    if (node.type() == pugi::node_element) {
      enter(node);
      descend = true;
    }
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    for (;;) {
      if (node.type() == pugi::node_element) leave(node);
      if (node == root) return;
      if (node.next_sibling()) {
        node = node.next_sibling();
        break;
      }
      node = node.parent();
    }
  }
}

// Replaces each mc:AlternateContent by the children of its first understood
// Choice, else of its Fallback, else by nothing.
void resolve_alternate_content(pugi::xml_node root) {
  std::vector<pugi::xml_node> blocks;
  walk(root, [&](pugi::xml_node n) {
    if (std::string_view(n.name()) == "mc:AlternateContent") blocks.push_back(n);
  }, [](pugi::xml_node) {});
  // Innermost last in pre-order: handle from the back so nested blocks are
  // resolved before the block that holds them is moved.
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    pugi::xml_node block = *it;
    pugi::xml_node chosen;
    for (auto child : block.children()) {
      const std::string_view n = child.name();
      if (n == "mc:Choice" && child.attribute("olv-understood").as_bool()) {
        chosen = child;
        break;
      }
    }
    if (!chosen) chosen = block.child("mc:Fallback");
    pugi::xml_node parent = block.parent();
    if (chosen) {
      while (pugi::xml_node child = chosen.first_child()) parent.insert_move_before(child, block);
    }
    parent.remove_child(block);
  }
}

// The XML reader's memory comes from malloc, counted against the budget in
// scope on the allocating thread (none: not counted).
void* counted_allocate(std::size_t size) {
  void* p = std::malloc(size);
  if (p && !charge_memory(malloc_usable_size(p))) {
    std::free(p);
    return nullptr;
  }
  return p;
}

void counted_deallocate(void* p) {
  if (!p) return;
  if (MemoryBudget* budget = MemoryBudget::current()) budget->release(malloc_usable_size(p));
  std::free(p);
}

// Installed before any thread runs, so every tree is made and freed by them.
const bool counted_allocation_installed = [] {
  pugi::set_memory_management_functions(counted_allocate, counted_deallocate);
  return true;
}();

// The part without its references to entities a document type declares,
// which the parser would leave in the text as written; none when it has no
// such reference (the usual case, which costs no copy). Markup where '&' is
// no reference (comments, CDATA sections, processing instructions, the
// declaration itself) stays as it is.
std::optional<std::string> without_declared_entities(std::string_view xml) {
  std::optional<std::string> out;
  std::size_t kept = 0;  // bytes of `xml` already in `out`, or that would be
  std::size_t i = 0;
  const auto past = [&](std::string_view terminator, std::size_t from) {
    const std::size_t end = xml.find(terminator, from);
    return end == std::string_view::npos ? xml.size() : end + terminator.size();
  };
  while ((i = xml.find_first_of("<&", i)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(i);
    if (rest.starts_with("<!--")) {
      i = past("-->", i + 4);
    } else if (rest.starts_with("<![CDATA[")) {
      i = past("]]>", i + 9);
    } else if (rest.starts_with("<?")) {
      i = past("?>", i + 2);
    } else if (rest.starts_with("<!")) {
      i = declaration_end(xml, i + 2).value_or(xml.size());
    } else if (rest[0] == '&') {
      const std::size_t semi = rest.find_first_of(";<&", 1);
      if (semi != std::string_view::npos && rest[semi] == ';') {
        const std::string_view ref = rest.substr(1, semi - 1);
        if (!is_predefined_entity(ref) && is_entity_name(ref)) {
          if (!out) out.emplace().reserve(xml.size());
          out->append(xml.substr(kept, i - kept));
          kept = i + semi + 1;
        }
      }
      ++i;
    } else {
      ++i;
    }
  }
  if (out) out->append(xml.substr(std::min(kept, xml.size())));
  return out;
}

}  // namespace

doc::Result<XmlPart> XmlPart::parse(std::string_view bytes, std::string_view part_name) {
  XmlPart part;
  part.doc_ = std::make_unique<pugi::xml_document>();
  const std::optional<std::string> cleaned = without_declared_entities(bytes);
  if (cleaned) bytes = *cleaned;
  const auto result = part.doc_->load_buffer(bytes.data(), bytes.size(),
                                             pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!result) {
    return doc::fail(fmt::format("failed to parse XML part {}: {} at offset {}", part_name, result.description(),
                                 result.offset));
  }
  if (!part.doc_->document_element()) return doc::fail(fmt::format("XML part {} has no root element", part_name));
  Renamer renamer;
  walk(part.doc_->document_element(), [&](pugi::xml_node n) { renamer.enter(n); }, [&](pugi::xml_node) { renamer.leave(); });
  resolve_alternate_content(part.doc_->document_element());
  return part;
}

}  // namespace olv::dovrex::oxml
