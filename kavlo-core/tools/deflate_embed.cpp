// Build-time generator: compresses one file to raw DEFLATE (RFC 1951, no
// zlib or gzip header) and writes a C++ source whose function returns the
// compressed bytes.
//
//   kavlo_deflate_embed <input> <output .cpp> <output .h> <include path of .h> <ns::function>

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

bool deflate_raw(const std::string& input, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&zs, static_cast<uLong>(input.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: kavlo_deflate_embed <input> <out.cpp> <out.h> <header include path> <ns::function>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string compressed;
  if (!deflate_raw(ss.str(), compressed)) {
    std::cerr << "compression failed\n";
    return 1;
  }
  const std::string qualified = argv[5];
  const auto sep = qualified.rfind("::");
  const std::string ns = sep == std::string::npos ? "" : qualified.substr(0, sep);
  const std::string function = sep == std::string::npos ? qualified : qualified.substr(sep + 2);

  std::ofstream h(argv[3], std::ios::binary);
  h << "#pragma once\n// Generated at build time; do not edit.\n#include <string_view>\n";
  if (!ns.empty()) h << "namespace " << ns << " {\n";
  h << "// The raw DEFLATE stream of " << argv[1] << ".\nstd::string_view " << function << "();\n";
  if (!ns.empty()) h << "}\n";

  std::ofstream cpp(argv[2], std::ios::binary);
  cpp << "// Generated at build time; do not edit.\n#include \"" << argv[4] << "\"\n";
  cpp << "namespace {\nalignas(16) const unsigned char kData[] = {";
  for (std::size_t i = 0; i < compressed.size(); ++i) {
    if (i % 20 == 0) cpp << "\n";
    cpp << static_cast<unsigned>(static_cast<unsigned char>(compressed[i])) << ",";
  }
  cpp << "\n};\n}  // namespace\n";
  if (!ns.empty()) cpp << "namespace " << ns << " {\n";
  cpp << "std::string_view " << function << "() {\n  return {reinterpret_cast<const char*>(kData), sizeof kData};\n}\n";
  if (!ns.empty()) cpp << "}\n";
  return h && cpp ? 0 : 1;
}
