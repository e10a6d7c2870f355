#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/json/node.h"

namespace olv::templating::test {

struct OracleCase {
  std::string source;
  json::Ordered context = json::Ordered::object();
  bool autoescape = false;
};

struct OracleResult {
  bool ok = false;
  std::string text;  // the rendered text, or Jinja2's error
};

// Renders every case with Debian's python3-jinja2 (default settings) in one
// run of /usr/bin/python3.
std::expected<std::vector<OracleResult>, std::string> render_with_jinja2(
    const std::vector<OracleCase>& cases);

}  // namespace olv::templating::test
