#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "document-page-renderer/quillet/convert.h"

// Files made at build time by make_fixtures.py with independent tools.
inline std::string fixture(const std::string& name) { return std::string(OLV_QUILLET_FIXTURES) + "/" + name; }

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(fixture(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The markdown, or the error's display text behind "ERR: ".
inline std::string convert_text(const std::string& path) {
  auto r = quillet::convert(path);
  return r ? *r : "ERR: " + r.error().text();
}
