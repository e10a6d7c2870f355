/*
 * Gets reference results from Python's Jinja2: it writes all cases to one JSON file in a temporary
 * directory, runs the script once, and reads the results back in the order the script wrote them.
 * Failures to set up or run the script come back as the error text.
 */
#include "platform/templating/tests/jinja2_oracle.h"

#include <fstream>
#include <sstream>

#include "tools/testing/process.h"
#include "tools/testing/temp_dir.h"

namespace olv::templating::test {

std::expected<std::vector<OracleResult>, std::string> render_with_jinja2(
    const std::vector<OracleCase>& cases) {
  auto dir = olv::test::TempDir::create(OLV_TEST_TMP, "jinja2");
  if (!dir) return std::unexpected(dir.error());
  json::Ordered input = json::Ordered::array();
  for (const auto& c : cases) {
    input.push_back({{"source", c.source}, {"context", c.context}, {"autoescape", c.autoescape}});
  }
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // Python starts.
  std::ofstream(*dir / "cases.json") << input.dump();

  auto run = olv::test::run_command({.argv = {"/usr/bin/python3",
                                              OLV_SOURCE_DIR "/platform/templating/tests/jinja2_render.py",
                                              (*dir / "cases.json").string(),
                                              (*dir / "results.json").string()}});
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0) return std::unexpected("jinja2_render.py failed: " + run->output);

  std::stringstream text;
  text << std::ifstream(*dir / "results.json").rdbuf();
  const auto results = json::Ordered::parse(text.str());
  std::vector<OracleResult> out;
  for (const auto& r : results) {
    const bool ok = r.at("ok").get<bool>();
    // A failed case carries its message under "error" instead of "text".
    out.push_back({ok, r.at(ok ? "text" : "error").get<std::string>()});
  }
  return out;
}

}  // namespace olv::templating::test
