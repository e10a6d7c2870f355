#pragma once

// Small extension folders for the tests of this module.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace olv::extensions::testing {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The text with its double quotes escaped, to stand inside a JSON string.
inline std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '"' ? std::string("\\\"") : std::string(1, c);
  return out;
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string manifest_json(const std::string& id, const std::string& name, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","version":"1.0","entry":"index.html")" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// A folder holding extension.json and index.html.
inline void make_extension(const std::filesystem::path& folder, const std::string& id, const std::string& name,
                           const std::string& extra = "") {
  write_file(folder / "extension.json", manifest_json(id, name, extra));
  write_file(folder / "index.html", "<!doctype html><title>" + id + "</title>");
}

}  // namespace olv::extensions::testing
