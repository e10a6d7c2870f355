// Our codec against python3-protobuf and `protoc --decode` (see interop.py):
// random instances of every message, written by python3-protobuf, are read
// by our decoder and written again by our encoder; the other side must read
// our bytes as the same values. Each instance also goes through our JSON form
// and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/proto/messages_json.h"

namespace olv_dashboard {
namespace {

namespace fs = std::filesystem;

using RoundTrip = std::function<std::expected<Bytes, std::string>(const Bytes&)>;

template <class M>
std::expected<Bytes, std::string> round_trip(const Bytes& input) {
  auto m = M::decode(input);
  if (!m) return std::unexpected(m.error().text());
  Bytes out;
  if (!m->encode(out)) return std::unexpected("encode failed");
  if (out.size() != m->encoded_len()) return std::unexpected("encoded_len differs from the bytes written");
  auto again = M::decode(out);
  if (!again) return std::unexpected("our bytes do not decode: " + again.error().text());
  if (*again != *m) return std::unexpected("decode(encode(m)) != m");
  // The JSON form reads back to the same message as well.
  auto from_json = olv::json::read_text<M>(olv::json::dump(olv::json::to_ordered(*m)));
  if (!from_json) return std::unexpected("JSON form does not read back: " + from_json.error().message());
  if (*from_json != *m) return std::unexpected("JSON form reads back to another message");
  return out;
}

const std::map<std::string, RoundTrip>& round_trips() {
  static const std::map<std::string, RoundTrip> table = {
#define OLV_ROUND_TRIP(M) {#M, round_trip<M>},
      OLV_DASHBOARD_MESSAGES(OLV_ROUND_TRIP)
#undef OLV_ROUND_TRIP
  };
  return table;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

int run(const std::string& command) { return std::system(command.c_str()); }

TEST(DashboardProtoInterop, RandomInstancesOfEveryMessage) {
  ASSERT_EQ(round_trips().size(), 128u);
  const fs::path dir = fs::path(OLV_TEST_TMP) / "dashboard_proto_interop";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string script = std::string(OLV_SOURCE_DIR) + "/olv_dashboard/proto/tests/interop.py";
  const std::string pb2 = OLV_DASHBOARD_REFERENCE_DIR "/python";
  ASSERT_EQ(run("/usr/bin/python3 " + script + " generate " + pb2 + " " + dir.string() + " 7 3"), 0);

  std::ifstream manifest(dir / "manifest.txt");
  std::string name, file;
  int count = 0;
  while (manifest >> name >> file) {
    ++count;
    auto ours = round_trips().at(name)(read_file(dir / (file + ".py")));
    ASSERT_TRUE(ours.has_value()) << file << ": " << ours.error();
    std::ofstream(dir / (file + ".ours"), std::ios::binary)
        .write(reinterpret_cast<const char*>(ours->data()), static_cast<std::streamsize>(ours->size()));
  }
  EXPECT_EQ(count, 128 * 3);
  EXPECT_EQ(run("/usr/bin/python3 " + script + " check " + pb2 + " " + dir.string() + " " +
                OLV_DASHBOARD_PROTO_FILE),
            0);
}

}  // namespace
}  // namespace olv_dashboard
