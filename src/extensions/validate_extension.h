#pragma once

// The check of an extension folder that validation and every installation
// run before registering it.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.h"

namespace olv::extensions {

// Validation summary for an extension package.
struct ValidationReport {
  bool valid = false;                // exactly when errors is empty
  std::vector<std::string> errors;   // in the order the checks ran

  static constexpr json::Form kJsonForm{.name = "ValidationReport"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("valid", r.valid);
    f("errors", r.errors);
  }
};

json::Status read_json(json::Node n, ValidationReport& out);
json::Ordered write_json(const ValidationReport& report);

// Checks the folder at `path` (taken as passed): its manifest, the manifest
// rules, the entry page and the native program files. Never fails; every
// problem is a message of the report. Reads the file system only.
ValidationReport validate_extension(std::string_view path);

}  // namespace olv::extensions
