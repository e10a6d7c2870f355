#pragma once

// An Office Open XML document saved with a password is no ZIP archive: it is
// a compound file holding the encrypted package ("EncryptedPackage") beside
// the data its key comes from ("EncryptionInfo"). Readers of the packages
// tell such a file by that, to say why they cannot open it.

#include <filesystem>
#include <string_view>

namespace olv::dovrex::opc {

// The text of the failure for such a file.
inline constexpr std::string_view kPasswordProtected = "the document is password-protected";

// Whether the file's bytes are a compound file whose directory names both
// streams. Directory entries stand at multiples of 128 bytes in the file;
// each is looked at, without following the file's sector chains.
bool is_encrypted_package(std::string_view bytes);

// The same for a file on disk, read a piece at a time; false when it cannot
// be read.
bool is_encrypted_package_file(const std::filesystem::path& path);

}  // namespace olv::dovrex::opc
