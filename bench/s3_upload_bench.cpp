// Sends 256 MiB in 8 MiB parts to the loopback S3 stand-in (which checks every
// signature) through upload_s3_part + complete_s3_multipart_upload, and the
// same parts with `curl --aws-sigv4` in the same run, to the same store; prints
// MB/s of both and their ratio (ours / curl's; the target is at least 0.8).
//
//   s3_upload_bench [total MiB, default 256] [rounds, default 3]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage.h"
#include "platform/crypto/hex.h"
#include "platform/crypto/sha256.h"
#include "tools/testing/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace artifacts = olv::dashboard_server::artifacts;

constexpr std::size_t kMiB = 1024 * 1024;
// A multiple of 8, so the random fill in main ends exactly at the buffer's end. S3 accepts no part
// but the last below 5 MiB.
constexpr std::size_t kPart = 8 * kMiB;
// One key pair for three users: the server gets it through its environment, our client through the
// config and curl through --user. They must agree or the signatures do not match.
constexpr const char* kAccess = "OLVBENCHACCESSKEY001";
constexpr const char* kSecret = "bench-only/secret+key/0000000000000000001";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "s3_upload_bench: %s\n", message.c_str());
  std::exit(1);
}

// Runs a shell command and returns its standard output. It reads to end of file before pclose, so
// the command cannot block on a full pipe, and any non-zero exit status ends the benchmark.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) die("cannot run curl");
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The command line holds the key pair: only its output is shown.
  if (pclose(pipe) != 0) die("a curl call failed: " + out);
  return out;
}

struct Store {
  olv::test::Process process;
  int port;
};

// Starts the server and learns its port from the file it writes. Polls up to 300 times, 100 ms
// apart, so it gives up after about 30 seconds.
Store start_store(const fs::path& data) {
  const fs::path port_file = data / "port.txt";
  auto process = olv::test::Process::start(
      {{"node", S3_SERVE_JS, S3RVER_INSTALL, (data / "s3").string()},
       {{"OLV_S3_ACCESS_KEY_ID", kAccess}, {"OLV_S3_SECRET_ACCESS_KEY", kSecret}},
       port_file});
  if (!process) die(process.error());
  for (int i = 0; i < 300; ++i) {
    // Opened anew on each try, because the file may not exist yet. A missing or empty file fails
    // the extraction below and leads to another wait.
    std::ifstream in(port_file);
    std::string word;
    int port = 0;
    if (in >> word >> port && word == "PORT") return {std::move(*process), port};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  die("the S3 stand-in did not start (node and scripts/setup.sh's install are needed)");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // Whole parts only: 256 MiB gives 32 parts, 20 MiB gives 2 (16 MiB sent), and 4 MiB would give 0
  // and is raised to 1.
  const std::size_t parts = std::max<std::size_t>(1, total_mib * kMiB / kPart);
  const fs::path dir = fs::temp_directory_path() / ("s3_upload_bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Store store = start_store(dir);

  std::string part(kPart, '\0');
  // The fixed seed gives the same bytes in every run. Both sides send this one buffer as every
  // part.
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i < part.size(); i += 8) {
    const auto v = random();
    std::memcpy(part.data() + i, &v, 8);
  }
  const fs::path part_file = dir / "part.bin";
  // The temporary stream closes at the end of the statement, so the file is complete before curl
  // reads it.
  std::ofstream(part_file, std::ios::binary).write(part.data(), static_cast<std::streamsize>(part.size()));

  olv::dashboard_server::objects::ArtifactStorageConfig config;
  config.provider = "s3";
  config.region = "us-east-1";
  config.bucket = "bench";
  config.endpoint = "http://127.0.0.1:" + std::to_string(store.port);
  // Puts the bucket in the path, as the curl URLs built from base do; a bare IP address cannot
  // carry it as a subdomain.
  config.path_style = true;
  config.access_key_id = kAccess;
  config.secret_access_key = kSecret;
  const std::string base = *config.endpoint + "/" + config.bucket + "/";

  std::vector<double> ours, curls;
  for (int round = 0; round < rounds; ++round) {
    // Ours: every part through upload_s3_part, then the completion.
    const std::string key = "ours-" + std::to_string(round);
    // Both sides open their upload through this call and before their clock starts, so creation
    // counts for neither.
    auto upload = artifacts::create_multipart_upload(config, key, std::nullopt);
    if (!upload) die(upload.error().message);
    auto start = Clock::now();
    std::vector<olv::dashboard_server::objects::ArtifactS3Part> done;
    // S3 numbers parts from 1 and wants them listed in ascending order at completion, which this
    // loop gives.
    for (std::size_t n = 1; n <= parts; ++n) {
      auto etag = artifacts::upload_s3_part(config, key, *upload, static_cast<int>(n), part);
      if (!etag) die(etag.error().message);
      done.push_back({static_cast<int>(n), *etag});
    }
    if (auto r = artifacts::complete_s3_multipart_upload(config, key, *upload, done); !r) die(r.error().message);
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    // curl: the same parts and completion, each signed by curl itself (the
    // payload hash it must carry is computed here, inside the timing).
    const std::string curl_key = "curl-" + std::to_string(round);
    auto curl_upload = artifacts::create_multipart_upload(config, curl_key, std::nullopt);
    if (!curl_upload) die(curl_upload.error().message);
    const std::string auth = std::string(" --aws-sigv4 aws:amz:us-east-1:s3 --user ") + kAccess + ":" + kSecret;
    start = Clock::now();
    std::string xml = "<CompleteMultipartUpload>";
    for (std::size_t n = 1; n <= parts; ++n) {
      // Hashed again for each part although the bytes do not change, so 32 parts cost curl's side
      // 32 hashes.
      const std::string hash = olv::crypto::to_hex(olv::crypto::sha256(part));
      // With -f an HTTP error becomes a non-zero exit, which run treats as fatal. The body goes to
      // /dev/null and -w prints the ETag alone, so the returned text can go straight into the XML.
      // Each part starts a new curl process, and that start is inside the timing.
      const std::string etag = run("curl -sS -f -X PUT" + auth + " -H 'x-amz-content-sha256: " + hash +
                                   "' --data-binary @" + part_file.string() + " -o /dev/null -w '%header{etag}' '" +
                                   base + curl_key + "?partNumber=" + std::to_string(n) + "&uploadId=" +
                                   *curl_upload + "'");
      xml += "<Part><ETag>" + etag + "</ETag><PartNumber>" + std::to_string(n) + "</PartNumber></Part>";
    }
    xml += "</CompleteMultipartUpload>";
    // Must cover exactly the bytes written to complete.xml, since curl signs with this hash and
    // sends that file.
    const std::string hash = olv::crypto::to_hex(olv::crypto::sha256(xml));
    std::ofstream(dir / "complete.xml") << xml;
    run("curl -sS -f -X POST" + auth + " -H 'x-amz-content-sha256: " + hash + "' -H 'Content-Type: application/xml'" +
        " --data-binary @" + (dir / "complete.xml").string() + " -o /dev/null '" + base + curl_key + "?uploadId=" +
        *curl_upload + "'");
    curls.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // Stopped before the directory is removed, because the server's data lies inside it.
  store.process.stop();
  fs::remove_all(dir);

  std::sort(ours.begin(), ours.end());
  std::sort(curls.begin(), curls.end());
  // Decimal megabytes of what was really sent: 32 parts are 268,435,456 bytes, or 268.4 MB.
  const double mb = static_cast<double>(parts * kPart) / 1e6;
  // The middle of the sorted times: index 1 of 3 rounds; with 4 rounds index 2, the slower of the
  // two middle ones.
  const double ours_mbs = mb / ours[ours.size() / 2];
  const double curl_mbs = mb / curls[curls.size() / 2];
  std::printf("s3 multipart upload, %zu parts of 8 MiB (%.0f MB), median of %d rounds\n", parts, mb, rounds);
  std::printf("  upload_s3_part + complete: %8.1f MB/s\n", ours_mbs);
  std::printf("  curl --aws-sigv4:          %8.1f MB/s\n", curl_mbs);
  std::printf("  ratio (ours / curl):       %8.2f (target >= 0.8)\n", ours_mbs / curl_mbs);
  return 0;
}
