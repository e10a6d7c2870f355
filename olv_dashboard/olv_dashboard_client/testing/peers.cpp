/*
 * Runs a Python script as the other end of client tests and makes the certificates for its TLS
 * mode. The three public starters choose a mode and its arguments, and all go through start, which
 * launches the process and polls its output file until the ports are printed. The script and the
 * test share only files: ports arrive through the output file, and the calls it saw through a log
 * of one JSON document per line.
 */
#include "olv_dashboard/olv_dashboard_client/testing/peers.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace olv_dashboard::testing {
namespace {

namespace fs = std::filesystem;

// A file that does not exist or is still empty gives an empty string, so callers can poll for
// output before the process has written it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* kPython = "/usr/bin/python3";
const char* kScript = OLV_CLIENT_PEER_SCRIPT;
// Generous: a loaded machine (the whole suite in parallel) can take seconds
// to start python3 and import grpc.
constexpr auto kStartLimit = std::chrono::seconds(60);

}  // namespace

std::expected<Peer, std::string> Peer::start(const fs::path& folder, const std::string& prefix,
                                             std::vector<std::string> args, bool with_log, bool prints_port6) {
  Peer peer;
  auto dir = olv::test::TempDir::create(folder, prefix);
  if (!dir) return std::unexpected(dir.error());
  peer.dir_.emplace(std::move(*dir));
  peer.log_ = *peer.dir_ / "calls.jsonl";
  const fs::path output = *peer.dir_ / "out";
  olv::test::ProcessOptions options;
  options.argv = {kPython, kScript, args.at(0)};
  if (with_log) {
    options.argv.push_back(OLV_CLIENT_PB2_DIR);
    options.argv.push_back(peer.log_.string());
  }
  // The first argument is the mode and goes ahead of the fixed ones; the rest follow them. A TLS
  // start thus passes: grpc, the pb2 folder, the log, the certificate, the key.
  for (std::size_t i = 1; i < args.size(); ++i) options.argv.push_back(args[i]);
  options.output_file = output;
  auto process = olv::test::Process::start(options);
  if (!process) return std::unexpected(process.error());
  peer.process_.emplace(std::move(*process));
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is read again in each round, so no read position has to be kept between
    // polls.
    std::istringstream lines(read_file(output));
    std::string line;
    bool have6 = false;
    while (std::getline(lines, line)) {
      // "port6 " does not match this prefix, since its fifth character is 6 and not a space.
      if (line.rfind("port ", 0) == 0) peer.port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
      if (line.rfind("port6 ", 0) == 0) {
        peer.port6_ = static_cast<std::uint16_t>(std::stoi(line.substr(6)));
        // A flag of its own, so that a printed "port6 0" also counts as an answer.
        have6 = true;
      }
    }
    if (peer.port_ != 0 && (have6 || !prints_port6)) return peer;
    // An early exit ends the wait at once, with the output as the error text, instead of using up
    // the whole limit.
    if (peer.process_->poll()) return std::unexpected("the peer ended: " + read_file(output));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::unexpected("the peer did not start: " + read_file(output));
}

std::expected<Peer, std::string> Peer::grpc(const fs::path& folder,
                                            std::optional<std::pair<std::string, std::string>> cert_and_key) {
  std::vector<std::string> args{"grpc"};
  if (cert_and_key) {
    args.push_back(cert_and_key->first);
    args.push_back(cert_and_key->second);
  }
  return start(folder, cert_and_key ? "grpc-tls" : "grpc", std::move(args), true, true);
}

std::expected<Peer, std::string> Peer::workspace(const fs::path& folder, const std::string& script) {
  auto dir = olv::test::TempDir::create(folder, "workspace-script");
  if (!dir) return std::unexpected(dir.error());
  const fs::path script_file = *dir / "script.json";
  // The stream is a temporary, closed at the end of this statement, so the script is completely on
  // disk before the process starts.
  std::ofstream(script_file, std::ios::binary) << script;
  auto peer = start(folder, "workspace", {"workspace", script_file.string()}, true, true);
  if (!peer) return peer;
  // The peer takes over the script's folder, which would otherwise end with this function while
  // the process may still need the file.
  peer->script_dir_ = std::make_shared<olv::test::TempDir>(std::move(*dir));
  return peer;
}

std::expected<Peer, std::string> Peer::raw(const fs::path& folder) {
  // This mode gets neither the pb2 folder nor a log path, and its start does not wait for a port6
  // line.
  return start(folder, "raw", {"raw"}, false, false);
}

std::vector<SeenCall> Peer::calls() const {
  std::vector<SeenCall> out;
  std::istringstream lines(read_file(log_));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // Throws if a line is not valid JSON. The request is dumped again from the parsed form, so it
    // is compact with sorted keys, whatever the spacing and order in the log.
    auto doc = nlohmann::json::parse(line);
    out.push_back({doc["method"].get<std::string>(), doc["authorization"].get<std::vector<std::string>>(),
                   doc.contains("request") ? doc["request"].dump() : "{}"});
  }
  return out;
}

// Works in order: a self-signed authority, then a server key with a signing request, then the
// server certificate signed by that authority. The keys are left without a passphrase, so that
// openssl does not stop to ask for one.
std::expected<TestAuthority, std::string> make_test_authority(const fs::path& base) {
  auto made = olv::test::TempDir::create(base, "ca");
  if (!made) return std::unexpected(made.error());
  auto dir = std::make_shared<olv::test::TempDir>(std::move(*made));
  const fs::path folder = dir->path();
  const auto run = [](std::vector<std::string> argv) -> std::expected<void, std::string> {
    olv::test::ProcessOptions options;
    options.argv = std::move(argv);
    auto done = olv::test::run_command(options);
    if (!done) return std::unexpected(done.error());
    // A command that ran but failed reports its own output as the error.
    if (done->exit_code != 0) return std::unexpected(done->output);
    return {};
  };
  const std::string ca_key = (folder / "ca.key").string(), ca_pem = (folder / "ca.pem").string(),
                    key = (folder / "server.key").string(), csr = (folder / "server.csr").string(),
                    cert = (folder / "server.pem").string(), ext = (folder / "server.ext").string();
  const std::vector<std::vector<std::string>> steps{
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
       "2", "-subj", "/CN=Olv Tramel test authority", "-keyout", ca_key, "-out", ca_pem},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
       "/CN=localhost", "-keyout", key, "-out", csr},
  };
  for (const auto& step : steps) {
    if (auto r = run(step); !r) return std::unexpected(r.error());
  }
  {
    std::ofstream out(ext);
    out << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  }
  if (auto r = run({"openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
                    "-days", "2", "-extfile", ext, "-out", cert});
      !r) {
    return std::unexpected(r.error());
  }
  // The folder is handed over with the result, because the certificate and key are also returned
  // as paths into it.
  return TestAuthority{read_file(ca_pem), read_file(cert), cert, key, std::move(dir)};
}

}  // namespace olv_dashboard::testing
