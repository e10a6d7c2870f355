#pragma once

// The document names of extension snapshots.

#include <string>
#include <string_view>

namespace olv::extensions::host {

// The source label on every chunk of an extension's snapshot.
inline constexpr std::string_view kSnapshotSource = "extension_document_snapshot";

// Trimmed; every character but ASCII letters, digits, "-", "." and "_"
// becomes one "_"; "_" stripped at both ends; "snapshot.txt" when nothing is
// left, ".txt" added when there is no ".".
std::string sanitize_extension_document_name(std::string_view given);

}  // namespace olv::extensions::host
