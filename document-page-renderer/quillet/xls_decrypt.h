#pragma once

// Workbooks saved write-protected are encrypted with the format's built-in
// password, which every spreadsheet program tries before it asks for one:
// such a workbook opens as if it were not encrypted. Only a workbook that
// password does not open is password-protected.

#include <string>

namespace quillet::sheets::biff {

enum class Encryption {
  none,      // no FILEPASS among the globals' records
  opened,    // decrypted with the built-in password
  protected_  // a password of its own, or a scheme not known here
};

// Decrypts, in place, a workbook stream whose globals hold FILEPASS: every
// record body after it but those the format leaves in the clear. BIFF8
// takes RC4, RC4 through CryptoAPI and XOR obfuscation, BIFF5 (`biff8`
// false) XOR obfuscation. A stream it does not open is left as it was.
Encryption decrypt_default(std::string& stream, bool biff8);

}  // namespace quillet::sheets::biff
