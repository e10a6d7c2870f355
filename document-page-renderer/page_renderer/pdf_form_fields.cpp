#include "document-page-renderer/page_renderer/pdf_form_fields.h"

#include <Array.h>
#include <Catalog.h>
#include <Dict.h>
#include <Object.h>
#include <PDFDoc.h>
#include <XRef.h>

#include <unordered_set>
#include <vector>

namespace olv::page_renderer {

void keep_form_fields_a_tree(PDFDoc& document) {
  Catalog* catalog = document.getCatalog();
  if (catalog == nullptr || !catalog->isOk()) return;
  Object* form = catalog->getAcroForm();
  if (form == nullptr || !form->isDict()) return;
  XRef* xref = document.getXRef();

  // Depth first with the children in order, as the reader walks them: the
  // first path to a field keeps it, and a field is reached when its walk
  // arrives there. Each frame is a /Fields or /Kids array being walked, with
  // the entries kept so far; the bottom frame is /Fields.
  struct Frame {
    Ref owner;  // the field whose /Kids these are; INVALID for /Fields
    Object entries;
    int next = 0;
    Array* kept = nullptr;
    bool changed = false;
  };
  std::unordered_set<int> reached;
  std::vector<Frame> stack;
  auto walk = [&](Ref owner, Object entries) {
    if (!entries.isArray()) return;
    stack.push_back({owner, std::move(entries), 0, new Array(xref), false});
  };
  walk(Ref::INVALID(), form->dictLookup("Fields"));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.arrayGetLength()) {
      Object kept(top.kept);
      if (top.changed && top.owner == Ref::INVALID()) {
        Dict* copy = form->getDict()->copy(xref);
        copy->set("Fields", std::move(kept));
        *form = Object(copy);
      } else if (top.changed) {
        Object field = xref->fetch(top.owner);
        Dict* copy = field.getDict()->copy(xref);
        copy->set("Kids", std::move(kept));
        const Object rewritten(copy);
        xref->setModifiedObject(&rewritten, top.owner);
      }
      stack.pop_back();
      continue;
    }
    const Object& entry = top.entries.arrayGetNF(top.next++);
    // Entries that are not references are kept: the reader skips them.
    if (entry.isRef() && !reached.insert(entry.getRef().num).second) {
      top.changed = true;
      continue;
    }
    top.kept->add(entry.copy());
    if (!entry.isRef()) continue;
    const Ref ref = entry.getRef();
    Object field = xref->fetch(ref);
    if (field.isDict()) walk(ref, field.dictLookup("Kids"));
  }
}

}  // namespace olv::page_renderer
