/*
 * Runs the checks on an extension folder in a fixed order and gathers the problems as messages in
 * one report. The first checks build on one another (folder there, manifest there, readable,
 * parsable), so the first of them to fail ends the run with that single message. Once the manifest
 * is parsed, its rules, the entry page and the native files are checked whatever the others found,
 * and their messages add up.
 */
#include "src/extensions/validate_extension.h"

#include <fmt/format.h>

#include "platform/json/write.h"
#include "platform/log/log.h"
#include "src/extensions/file_io.h"
#include "src/extensions/manifest.h"
#include "src/extensions/native_assets.h"

namespace olv::extensions {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLog = "extensions::validation";
}

OLV_JSON_FIELDS_IO(ValidationReport)

ValidationReport validate_extension(std::string_view path_text) {
  ValidationReport report;
  // A reference into the report, so messages pushed inside the lambda land in the value that is
  // returned.
  auto& errors = report.errors;
  const fs::path path{std::string(path_text)};
  log::info(kLog, "validating extension path path={}", path_text);

  // Called on the spot, so that an early return leaves only the checks: the verdict and the
  // closing log line below still run on every path.
  [&] {
    auto st = file_io::metadata(path, true);
    if (!st) {
      log::info(kLog, "extension validation path does not exist path={}", path_text);
      errors.push_back(fmt::format("path does not exist: {}", path_text));
      return;
    }
    if (!file_io::is_dir(*st)) {
      log::info(kLog, "extension validation path is not a directory path={}", path_text);
      errors.push_back(fmt::format("path is not a directory: {}", path_text));
      return;
    }
    const fs::path manifest_path = path / "extension.json";
    log::info(kLog, "checking extension manifest manifest_path={}", manifest_path.string());
    if (!file_io::exists(manifest_path)) {
      log::info(kLog, "extension manifest is missing manifest_path={}", manifest_path.string());
      errors.push_back("missing extension.json");
      return;
    }
    // Being there does not mean being readable, so a failed read has a message of its own, apart
    // from "missing extension.json".
    auto text = file_io::read_text(manifest_path);
    if (!text) {
      log::info(kLog, "extension manifest read failed manifest_path={} error={}", manifest_path.string(), text.error());
      errors.push_back("could not read extension.json: " + text.error());
      return;
    }
    auto manifest = parse_manifest(*text);
    if (!manifest) {
      log::info(kLog, "extension manifest JSON parsing failed manifest_path={} error={}", manifest_path.string(),
                manifest.error().message());
      errors.push_back("invalid extension.json: " + manifest.error().message());
      return;
    }
    log::info(kLog, "parsed extension manifest id={} entry={} native_binary_count={}", manifest->id, manifest->entry,
              manifest->native ? manifest->native->binaries.size() : 0);
    // No return here: a parsed manifest still has an entry and native files to check, so one run
    // can report a broken rule and a missing entry page together.
    if (auto broken = manifest->validate()) {
      log::info(kLog, "extension manifest schema validation failed id={} error={}", manifest->id, *broken);
      errors.push_back(*broken);
    }
    const fs::path entry_path = path / manifest->entry;
    if (!file_io::exists(entry_path)) {
      log::info(kLog, "extension entry file is missing id={} entry={} entry_path={}", manifest->id, manifest->entry,
                entry_path.string());
      errors.push_back(fmt::format("entry file '{}' does not exist", manifest->entry));
    } else {
      log::info(kLog, "extension entry file exists id={} entry={} entry_path={}", manifest->id, manifest->entry,
                entry_path.string());
    }
    for (auto& problem : validate_native_assets(path, *manifest)) errors.push_back(std::move(problem));
  }();

  // Set last and from the list alone, which keeps the two fields in agreement: one message,
  // whichever check gave it, makes the report invalid.
  report.valid = errors.empty();
  log::info(kLog, "extension validation completed path={} valid={} errors={}", path_text, report.valid,
            json::dump(json::to_ordered(errors)));
  return report;
}

}  // namespace olv::extensions
