// Compares the parser with Node's URL on the committed corpus, and on a
// fresh run of the corpus generator when node is on this machine. The few
// cases where Node departs from the URL Standard carry the standard's answer
// in the fixture, with Node's under "node" and the reason under "why".
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url/url.h"

namespace olv::url {
namespace {

const std::string kGenerator = OLV_SOURCE_DIR "/platform/url/tests/gen_url_cases.mjs";
const std::string kFixture = OLV_SOURCE_DIR "/platform/url/tests/url_cases.json";

std::string describe(const nlohmann::json& item) {
  std::string text = "input " + item["input"].dump();
  if (!item["base"].is_null()) text += " base " + item["base"].dump();
  return text;
}

// Returns one line per disagreement.
std::vector<std::string> compare_with(const nlohmann::json& document) {
  std::vector<std::string> mismatches;
  for (const auto& item : document.at("cases")) {
    const std::string input = item.at("input").get<std::string>();
    std::expected<Url, Error> result = std::unexpected(Error{ErrorCode::relative_url_without_base});
    if (item.at("base").is_null()) {
      result = parse(input);
    } else {
      const auto base = parse(item.at("base").get<std::string>());
      if (base) result = parse(input, *base);
    }
    if (item.contains("failure")) {
      if (result) mismatches.push_back(describe(item) + ": expected failure, got " + result->href());
      continue;
    }
    if (!result) {
      mismatches.push_back(describe(item) + ": expected " + item["href"].dump() + ", failed with " +
                           std::string(result.error().message()));
      continue;
    }
    const std::pair<const char*, std::string> fields[] = {
        {"href", result->href()},         {"origin", result->origin()},
        {"protocol", result->protocol()}, {"username", result->username()},
        {"password", result->password()}, {"host", result->host()},
        {"hostname", result->hostname()}, {"port", result->port()},
        {"pathname", result->pathname()}, {"search", result->search()},
        {"hash", result->hash()},
    };
    for (const auto& [name, actual] : fields) {
      const std::string expected = item.at(name).get<std::string>();
      if (actual != expected) {
        mismatches.push_back(describe(item) + ": " + name + " expected " + item[name].dump() +
                             ", got " + nlohmann::json(actual).dump());
      }
    }
  }
  return mismatches;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(NodeDifferential, CommittedCorpusMatchesNode) {
  std::ifstream file(kFixture);
  ASSERT_TRUE(file) << kFixture;
  const auto document = nlohmann::json::parse(file);
  ASSERT_GE(document.at("cases").size(), 300u);
  const auto mismatches = compare_with(document);
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches:\n" << join_lines(mismatches);
}

// Reads all of a command's standard output; empty when it cannot run.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  std::size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, read);
  pclose(pipe);
  return output;
}

std::string major_version(std::string_view version) {
  const auto v = version.find('v');
  if (v == std::string_view::npos) return {};
  return std::string(version.substr(v, version.find('.', v) - v));
}

// Catches a corpus edited without regenerating the fixture. Other Node major
// versions are skipped: their parsers follow later revisions of the standard.
TEST(NodeDifferential, FreshNodeRunMatches) {
  const std::string installed = run("node --version 2>/dev/null");
  if (installed.empty()) GTEST_SKIP() << "node is not installed";
  std::ifstream file(kFixture);
  ASSERT_TRUE(file) << kFixture;
  const std::string recorded = nlohmann::json::parse(file).value("generator", "");
  if (major_version(installed) != major_version(recorded)) {
    GTEST_SKIP() << "fixture made by " << recorded << ", node here is " << installed;
  }
  const std::string output = run("node '" + kGenerator + "' --print");
  ASSERT_FALSE(output.empty());
  const auto document = nlohmann::json::parse(output);
  const auto mismatches = compare_with(document);
  EXPECT_TRUE(mismatches.empty()) << document.value("generator", "node") << ": "
                                  << mismatches.size() << " mismatches:\n"
                                  << join_lines(mismatches);
}

}  // namespace
}  // namespace olv::url
