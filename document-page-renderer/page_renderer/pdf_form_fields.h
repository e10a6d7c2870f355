#pragma once

// The reader builds a form's fields by walking the field tree along every
// path, the first time a page with form widgets is read. A small file whose
// fields each list one child twice has 2^depth paths: depth 18 once took two
// minutes of CPU. A field list must be a tree; one that shares children is
// cut down to the tree of its first paths before the reader walks it.

class PDFDoc;

namespace olv::page_renderer {

// Makes every field of the document's form reachable along one path: a
// field named again in a /Kids array (or in /Fields) after it was reached is
// dropped from that array. Only the document in memory changes; a form that
// is already a tree is left as it is.
void keep_form_fields_a_tree(PDFDoc& document);

}  // namespace olv::page_renderer
