#pragma once

// One parsed XML part whose element and attribute names are rewritten to
// fixed prefixes chosen by namespace URI ("w:p" whatever prefix the file
// used), so readers match names, never the file's own prefixes. Names in
// namespaces the readers do not know get a prefix of their own that matches
// nothing. Markup-compatibility blocks are replaced by the branch this reader
// understands.

#include <pugixml.hpp>

#include <memory>
#include <string_view>

#include "document-page-renderer/error.h"

namespace olv::dovrex::oxml {

class XmlPart {
 public:
  static doc::Result<XmlPart> parse(std::string_view bytes, std::string_view part_name);

  pugi::xml_node root() const { return doc_->document_element(); }

 private:
  std::unique_ptr<pugi::xml_document> doc_;
};

}  // namespace olv::dovrex::oxml
