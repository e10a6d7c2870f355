/*
 * Tells whether a document needs a password by trying three checks in turn: an encrypted package
 * in a compound file, a legacy workbook, and an OpenDocument manifest. The or-chain stops at the
 * first yes, so the manifest is read from the package, on the caller's context, just when the
 * other two say no.
 */
#include "document-page-renderer/quillet/password.h"

#include "document-page-renderer/markdown_converters/dovrex/opc/encrypted_package.h"
#include "document-page-renderer/quillet/workbook.h"
#include "document-page-renderer/quillet/xml_part.h"

namespace quillet {
namespace {

// Whether the package's manifest has an element encryption-data (under
// whichever prefix the manifest's namespace takes). An unreadable manifest
// says nothing.
bool manifest_lists_encryption(std::string_view content, CallContext& ctx) {
  auto manifest = read_xml_part(content, "META-INF/manifest.xml", ctx);
  if (!manifest) return false;
  xml::Reader reader(*manifest);
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::Eof) return false;
    if (ev->kind != xml::EventKind::Start && ev->kind != xml::EventKind::Empty) continue;
    const std::string_view name = ev->name;
    const std::size_t colon = name.find(':');
    // "manifest:encryption-data" is compared from after its colon, a name without a colon as a
    // whole.
    if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == "encryption-data") return true;
  }
}

}  // namespace

bool password_protected(std::string_view content, CallContext& ctx) {
  return olv::dovrex::opc::is_encrypted_package(content) || sheets::xls_password_protected(content) ||
         manifest_lists_encryption(content, ctx);
}

}  // namespace quillet
