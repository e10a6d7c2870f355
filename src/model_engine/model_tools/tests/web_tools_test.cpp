// The three web tools against loopback servers standing in for the search
// engine and for web pages; the browser tool with Debian's Chromium.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/http/testing/server.h"
#include "src/model_engine/model_tools/extract_webpage_text.h"
#include "src/model_engine/model_tools/web_browsing/browse_and_extract.h"
#include "src/model_engine/model_tools/web_browsing/browser_profile.h"
#include "src/model_engine/model_tools/web_search.h"
#include "tools/testing/process.h"

namespace olv::model_engine::model_tools {
namespace {

namespace fs = std::filesystem;
using http::testing::Reply;
using http::testing::ServerRequest;
using http::testing::TestServer;

// Folds both outcomes into one string, so that a table of cases can hold results and failures in
// the same `expected` field: results as JSON pairs of title and address, a failure as its text
// after "ERR ".
std::string search_text(std::string_view query, const SearchEndpoints& e) {
  auto r = web_search(query, e);
  return r ? results_json(*r) : "ERR " + r.error();
}

// Each row tries one rule. The first two rows wrap the same target, so only "Example A" stays. The
// link titled with spaces gives no result, yet it uses up its address: "Hidden", with a proper
// title and the same address, is missing from the expected list too. The relative "Next page" link
// and the mailto link are dropped. The last row shows that the class `result-link` is accepted as
// well as `result__a`.
constexpr const char* kResultsPage = R"(<html><body>
<div class="result"><h2 class="result__title">
  <a class="result__a" href="/l/?uddg=https%3A%2F%2Fexample.com%2Fa%3Fx%3D1&rut=abc">Example A</a></h2></div>
<div class="result"><a class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%3Fx%3D1">again A</a></div>
<div class="result"><a class="result__a" href="https://example.net/hidden">   </a></div>
<div class="result"><a class="result__a" href="https://example.net/hidden">Hidden</a></div>
<div class="result"><a class="result__a" href="/html/?q=next">Next page</a></div>
<div class="result"><a class="result__a" href="mailto:x@example.com">Mail</a></div>
<div class="result result__body"><a class="result-link" href="https://example.org/b">Example B</a></div>
</body></html>)";

TEST(WebSearch, HtmlResultsAreUnwrappedDeduplicatedAndTitled) {
  TestServer web;
  web.on("GET", "/html/", [](const ServerRequest&) { return Reply::text(kResultsPage, 200, "text/html"); });
  // The first address serves the HTML phase and the second the API phase. Both name one server
  // here, so a call to the API would show up in the same request list.
  SearchEndpoints e{web.base_url(), web.base_url(), std::chrono::seconds(30)};
  EXPECT_EQ(search_text("a b \xc3\xa9", e),
            R"([["Example A","https://example.com/a?x=1"],["Example B","https://example.org/b"]])");
  auto requests = web.requests();
  // Exactly one request: results found in the HTML page end the search, and the API is not asked.
  // The assertion also guards the indexing below.
  ASSERT_EQ(requests.size(), 1u);
  // Spaces go out as %20, not as a plus sign, and the two UTF-8 bytes of the accented letter are
  // escaped one by one.
  EXPECT_EQ(requests[0].target, "/html/?q=a%20b%20%C3%A9");
  // The search sends no User-Agent at all, unlike the page fetch, which sends `kPageUserAgent`.
  EXPECT_FALSE(requests[0].headers.get("User-Agent").has_value());
}

TEST(WebSearch, ApiPhaseWhenTheHtmlPageHasNoResults) {
  TestServer web, api;
  web.on("GET", "/html/", [](const ServerRequest&) { return Reply::text("<html><body>nothing</body></html>", 200, "text/html"); });
  // The handler holds a reference and reads this string when a request comes, so the loop changes
  // the API's reply by assigning to it before each search.
  std::string answer;
  api.on("GET", "/", [&answer](const ServerRequest&) { return Reply::text(answer, 200, "application/json"); });
  SearchEndpoints e{web.base_url(), api.base_url(), std::chrono::seconds(30)};
  struct Case {
    std::string answer, expected;
  } cases[] = {
      {R"({"RelatedTopics":[{"FirstURL":"https://example.net","Result":"r","Text":"T"}]})", R"([["T","https://example.net/"]])"},
      {R"({"RelatedTopics":[{"FirstURL":"https://example.net","Text":"T"}]})", "ERR JSON parsing failed"},
      {"{}", "[]"},
      {R"({"RelatedTopics":[{"FirstURL":"","Result":"r","Text":"skip"}],"Results":[{"FirstURL":"https://e.org/x","Text":"R"},7]})",
       R"([["R","https://e.org/x"]])"},
      {R"({"RelatedTopics":[{"FirstURL":"no scheme","Result":"r","Text":"T"}]})", "ERR Invalid URL format"},
      {"not json", "ERR JSON parse failed: "},
  };
  for (const auto& c : cases) {
    answer = c.answer;
    std::string got = search_text("q", e);
    // An expected text ending in ": " is only a prefix, since the JSON parser's own wording
    // follows it.
    if (c.expected.ends_with(": ")) EXPECT_TRUE(got.starts_with(c.expected)) << got;
    else EXPECT_EQ(got, c.expected) << c.answer;
  }
  EXPECT_EQ(api.requests().back().target, "/?q=q&format=json");
}

// A body that never ends (or is declared huge), in 1 MiB pieces, as a
// hostile engine sends it: `declared` gives it a Content-Length.
Reply endless(std::string_view content_type, std::optional<std::uint64_t> declared = std::nullopt) {
  Reply r;
  r.headers.set("Content-Type", std::string(content_type));
  r.content_length = declared;
  r.stream = [](http::testing::StreamWriter& w) {
    const std::string piece(1 << 20, ' ');
    // At most 600 MiB, far beyond the 64 MiB limit the cases expect, so a client that read
    // everything would still finish and fail the test rather than hang. A client that hangs up
    // makes `write` return false, which ends the loop early.
    for (int i = 0; i < 600 && w.write(piece); ++i) {
    }
  };
  return r;
}

// Every link has its own number in title and address, so the removal of duplicates takes nothing
// away and only the cap on results can shorten the list.
std::string result_links(int n, std::string_view scheme = "https") {
  std::string page = "<html><body>";
  for (int i = 0; i < n; ++i)
    page += fmt::format(R"(<div class="result"><a class="result__a" href="{}://e.com/{}">R{}</a></div>)", scheme, i, i);
  return page + "</body></html>";
}

// Results pages and API answers a hostile or broken engine may send: each
// gives its sound answer, in bounded memory.
TEST(WebSearch, HostileResultsPagesAndApiAnswers) {
  TestServer web, api;
  // The handlers call whatever these hold at the time of the request, so the routes are registered
  // once and each case just assigns its own pair.
  std::function<Reply()> page, answer;
  web.on("GET", "/html/", [&](const ServerRequest&) { return page(); });
  api.on("GET", "/", [&](const ServerRequest&) { return answer(); });
  SearchEndpoints e{web.base_url(), api.base_url(), std::chrono::seconds(30)};
  // The inner lambda keeps its own copy of the text, because the case table calls it long after
  // the argument is gone.
  const auto html = [](std::string text) { return [text] { return Reply::text(text, 200, "text/html"); }; };
  const auto json_answer = [](std::string text) { return [text] { return Reply::text(text, 200, "application/json"); }; };
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += fmt::format(R"({}["R{}","https://e.com/{}"])", i ? "," : "[", i, i);
  fifty += "]";
  // The phases treat an oversized body differently. A results page that is too large only moves
  // the search on to the API, while an API answer that is too large is the error reported, as no
  // phase follows it. In the case of dropped targets, "no%2520scheme" decodes to "no scheme" and
  // costs one link, although the same text as an API address fails the whole answer.
  struct Case {
    const char* what;
    std::function<Reply()> page, answer;
    std::string expected;
  } cases[] = {
      {"an endless page, then an endless API answer", [] { return endless("text/html"); },
       [] { return endless("application/json"); }, "ERR JSON parse failed: response body larger than 64 MiB"},
      {"a page declared at 500 MB falls back to the API", [] { return endless("text/html", 500'000'000); },
       json_answer(R"({"RelatedTopics":[{"FirstURL":"https://api.example/","Result":"","Text":"A"}]})"),
       R"([["A","https://api.example/"]])"},
      {"a valid API answer of two million values", html("<p>none</p>"), [] {
         // The body is only about 6 MB, so the count of values stops it and not the size. The
         // opening text takes 12 columns and each "{}," takes 3. The outer object, the array and
         // 999,998 elements make one million values and end at column 12 + 2,999,994 = 3,000,006.
         // The next brace, at column 3,000,007, is the one refused.
         std::string many = R"({"Results":[)";
         for (int i = 0; i < 2'000'000; ++i) many += "{},";
         return Reply::text(many + "{}]}", 200, "application/json");
       }, "ERR JSON parse failed: too many values at line 1 column 3000007"},
      {"a valid API answer declared at 300 MB", html("<p>none</p>"),
       [] { return endless("application/json", 300'000'000); }, "ERR JSON parse failed: response body larger than 64 MiB"},
      {"a page of a thousand links keeps 50 results", html(result_links(1000)), json_answer("{}"), fifty},
      {"unwrapped targets that name no page are dropped, an undecodable one costs only itself",
       html(R"page(<div class="result"><a class="result__a" href="/l/?uddg=javascript%3Aalert(1)">J</a></div>
               <div class="result"><a class="result__a" href="/l/?uddg=file%3A%2F%2F%2Fetc%2Fpasswd">F</a></div>
               <div class="result"><a class="result__a" href="//x.example/l/?uddg=data%3Atext%2Fhtml%2Cx">D</a></div>
               <div class="result"><a class="result__a" href="httpx://e.com/">X</a></div>
               <div class="result"><a class="result__a" href="/l/?uddg=no%2520scheme">U</a></div>
               <div class="result"><a class="result__a" href="/l/?uddg=https%3A%2F%2Fgood.example%2F">Good</a></div>)page"),
       json_answer("{}"), R"([["Good","https://good.example/"]])"},
      {"API links to other schemes are dropped, and 50 are kept", html("<p>none</p>"), [] {
         // The raw string needs its own delimiter, because the `)"` after alert(1) would end a
         // plain one. This dropped entry does not count towards the 50: R0 to R49 are all still
         // expected after it.
         std::string topics = R"x({"FirstURL":"javascript:alert(1)","Result":"","Text":"J"})x";
         // The leading comma is right for every entry, since the javascript entry already stands
         // first. Doubled braces are how fmt writes a literal brace.
         for (int i = 0; i < 60; ++i) topics += fmt::format(R"(,{{"FirstURL":"https://e.com/{}","Result":"","Text":"R{}"}})", i, i);
         return Reply::text(R"({"RelatedTopics":[)" + topics + "]}", 200, "application/json");
       }, fifty},
  };
  for (auto& c : cases) {
    page = c.page;
    answer = c.answer;
    EXPECT_EQ(search_text("q", e), c.expected) << c.what;
  }
}

TEST(WebSearch, RedirectLinksAreDecodedTwice) {
  // The first decoding turns %2541 into %41 and the second turns that into "A". The parameter
  // after the ampersand is not part of the target.
  EXPECT_EQ(clean_duckduckgo_url("https://duckduckgo.com/l/?uddg=https%3A%2F%2Fe.com%2F%2541&x=1"), "https://e.com/A");
  // A `uddg` parameter on another host means nothing special, so the address comes back untouched.
  EXPECT_EQ(clean_duckduckgo_url("https://e.com/plain?uddg=1"), "https://e.com/plain?uddg=1");
  // A `uddg` without a value gives no target to unwrap, and the link is returned as it came.
  EXPECT_EQ(clean_duckduckgo_url("https://duckduckgo.com/l/?x=1&uddg"), "https://duckduckgo.com/l/?x=1&uddg");
}

// 450 KB of nested unclosed tables once took the parser past 3 GB and to an
// assertion that ended the process; the results around them still read.
TEST(WebSearch, NestedUnclosedTablesInTheResultsPage) {
  std::string page = "<html><body><div class=\"result\"><a class=\"result__a\" href=\"https://example.com/r\">R</a></div>";
  // Each round adds 15 bytes, which makes 450,000 in all. The one result stands before the
  // nesting, so it must come through however the parser treats the rest.
  for (int i = 0; i < 30000; ++i) page += "<table><tr><td>";
  TestServer web;
  web.on("GET", "/html/", [&page](const ServerRequest&) { return Reply::text(page, 200, "text/html"); });
  SearchEndpoints e{web.base_url(), web.base_url(), std::chrono::seconds(30)};
  EXPECT_EQ(search_text("q", e), R"([["R","https://example.com/r"]])");
}

// Each case leaves only one reason to fail. The first two are refused on the address alone, with
// no server behind them. The 404 reply carries an accepted content type, and the JSON reply has
// status 200.
TEST(ExtractWebpageText, Failures) {
  TestServer pages;
  pages.on("GET", "/missing", [](const ServerRequest&) { return Reply::text("gone", 404, "text/html"); });
  pages.on("GET", "/json", [](const ServerRequest&) { return Reply::text("{}", 200, "application/json"); });
  struct Case {
    std::string url, expected;
  } cases[] = {
      {"ftp://x", "URL must use HTTP or HTTPS scheme"},
      {"example.com", "Invalid URL: relative URL without a base"},
      {pages.url("/missing"), "HTTP request failed with status: 404 Not Found"},
      {pages.url("/json"), "Unsupported content type: application/json. Only text/html is supported."},
  };
  for (const auto& c : cases) {
    auto r = extract_webpage_text(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(ExtractWebpageText, DecodesTheBodysCodingAndDeclaredCharsetAndSendsTheBrowserUserAgent) {
  TestServer pages;
  pages.on("GET", "/latin", [](const ServerRequest&) {
    // The byte e9 is the accented letter in ISO-8859-1 but is not valid UTF-8 here, so the
    // expected c3 a9 appears only if the declared charset is used.
    return Reply::text("<h1>Menu</h1><p>caf\xe9</p>", 200, "text/html; charset=ISO-8859-1");
  });
  // Compressed although identity was asked for.
  pages.on("GET", "/gzip", [](const ServerRequest&) {
    // Two layers to undo, and the order matters: the charset applies to the bytes that come out of
    // gzip.
    return Reply::gzipped("<h1>Menu</h1><p>caf\xe9</p>", "text/html; charset=ISO-8859-1");
  });
  // A reply that sets no Content-Type is read as HTML, whereas one that names another type is
  // refused.
  pages.on("GET", "/bare", [](const ServerRequest&) {
    Reply r;
    r.body = "<p>no type</p>";
    return r;
  });
  auto r = extract_webpage_text(pages.url("/latin"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "# Menu\n\ncaf\xc3\xa9\n");
  EXPECT_EQ(pages.requests()[0].headers.get("User-Agent"), std::string(kPageUserAgent));
  auto bare = extract_webpage_text(pages.url("/bare"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(*bare, "no type\n");
  auto compressed = extract_webpage_text(pages.url("/gzip"));
  ASSERT_TRUE(compressed) << compressed.error();
  EXPECT_EQ(*compressed, "# Menu\n\ncaf\xc3\xa9\n");
  // The last request is the one for /gzip, so this shows that a server which ignores "identity" is
  // still read correctly.
  EXPECT_EQ(pages.requests().back().headers.get("Accept-Encoding"), "identity");
}

TEST(ExtractWebpageText, ABodyStillArrivingAtTheLimitFailsAsARead) {
  TestServer pages;
  pages.on("GET", "/slow", [](const ServerRequest&) {
    Reply r;
    r.headers.set("Content-Type", "text/html");
    r.stream = [](http::testing::StreamWriter& w) {
      // The headers and a first piece arrive at once, so the 1.5 second limit runs out while the
      // body is being read. That gives the "Failed to read body" wording and not the one for a
      // failed request.
      w.write("<p>start");
      w.sleep(std::chrono::seconds(20));
    };
    return r;
  });
  auto r = extract_webpage_text(pages.url("/slow"), {std::chrono::milliseconds(1500)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to read body: ")) << r.error();
}

TEST(ExtractWebpageText, ASilentServerFailsAtThirtySeconds) {
  TestServer pages;
  // The real limit: no answer at all within 30 s.
  pages.on("GET", "/mute", [](const ServerRequest&) {
    // One second longer than the limit, and slept before any reply exists, so the failure belongs
    // to the request and not to the body. No shorter limit is passed below, so this test takes
    // about half a minute.
    std::this_thread::sleep_for(std::chrono::seconds(31));
    return Reply::text("late", 200, "text/html");
  });
  auto r = extract_webpage_text(pages.url("/mute"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("HTTP request failed: ")) << r.error();
}

TEST(WebTools, ArgumentsAndResultForms) {
  auto tool = make_extract_webpage_text_tool();
  // The arguments are 12 characters long. The missing field is known only at the closing brace,
  // hence column 12.
  auto bad = tool->call(R"({"link":"x"})", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "JsonError: missing field `url` at line 1 column 12");
  // An array fills the parameters by position. The error is now a ToolCallError, which shows that
  // parsing succeeded and the tool itself refused the address.
  auto array_form = tool->call(R"(["ftp://x"])", {});
  ASSERT_FALSE(array_form);
  EXPECT_EQ(array_form.error().text(), "ToolCallError: URL must use HTTP or HTTPS scheme");
  // The text comes back as a JSON string literal, with its quotes and line break escaped.
  EXPECT_EQ(markdown_result("a \"q\"\nb"), R"("a \"q\"\nb")");
  auto search = make_web_search_tool({});
  // The arguments fail to parse before any search starts, so the default endpoints are not
  // contacted.
  auto wrong = search->call("5", {});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "JsonError: invalid type: integer `5`, expected struct WebSearchParameters at line 1 column 1");
  EXPECT_EQ(make_browse_and_extract_tool()->definition().description,
            "Extract text from a webpage by rendering it in a headless browser. Handles JavaScript and dynamic "
            "content.");
}

// Each browser test gets a temp folder of its own (the browser's TMPDIR), so
// that leftovers of its browser (profiles, singleton folders, processes
// naming the folder) can be counted. It lies under /tmp: short enough for
// the browser's own temp directory inside the profile.
class BrowseAndExtract : public ::testing::Test {
 protected:
  void SetUp() override { use_temp_under("/tmp"); }
  void TearDown() override {
    std::error_code ec;
    // With an error code a failed removal does not throw out of the teardown.
    fs::remove_all(tmp_, ec);
  }
  // A test may call this again to move elsewhere: the folder from before is removed first.
  // `mkdtemp` writes the final name into the string it is given, so the pattern must be a writable
  // copy. TMPDIR is set in this process and inherited by the children it starts.
  void use_temp_under(const fs::path& base) {
    if (!tmp_.empty()) TearDown();
    std::string pattern = (base / "browse-XXXXXX").string();
    fs::create_directories(base);
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tmp_ = pattern;
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  int leftover_profiles() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(tmp_)) {
      const std::string name = e.path().filename().string();
      // Counts the tool's own profiles and the folders Chromium makes beside them, directly in the
      // temp folder only. The second name is searched for anywhere, since it need not begin the
      // file name.
      n += name.starts_with("olv-browser-") || name.find("org.chromium.Chromium.") != std::string::npos;
    }
    return n;
  }
  // Processes whose command line names this test's temp folder.
  int leftover_processes() const {
    int n = 0;
    for (const auto& p : test::running_processes()) n += p.command_line.find(tmp_.string()) != std::string::npos;
    return n;
  }
  // Waits up to `limit` for the count of leftover processes to become `n`.
  bool processes_become(int n, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The count is taken before the clock is checked, so a state already reached succeeds even
    // with a limit of zero.
    while (leftover_processes() != n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  fs::path tmp_;
};

TEST_F(BrowseAndExtract, ScriptWrittenTextAndCleanUp) {
  TestServer pages;
  pages.on("GET", "/app", [](const ServerRequest&) {
    return Reply::text(
        "<!DOCTYPE html><html><body><h1>App</h1><div id='x'></div>"
        "<script>document.getElementById('x').textContent = 'written by script';</script></body></html>",
        200, "text/html");
  });
  auto r = browse_and_extract(pages.url("/app"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->find("written by script"), std::string::npos) << *r;
  // The same page read without a browser lacks the text, which proves that the text above came
  // from running the script and not from the markup.
  auto plain = extract_webpage_text(pages.url("/app"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->find("written by script"), std::string::npos);
  // Counted straight after the call with no waiting, so the profile and the processes must be gone
  // by the time `browse_and_extract` returns.
  EXPECT_EQ(leftover_profiles(), 0);
  EXPECT_EQ(leftover_processes(), 0);
}

TEST_F(BrowseAndExtract, LoadTimeoutStillCleansUp) {
  TestServer pages;
  pages.on("GET", "/stuck", [](const ServerRequest&) {
    return Reply::text("<html><body>text<img src='/never'></body></html>", 200, "text/html");
  });
  pages.on("GET", "/never", [](const ServerRequest&) {
    Reply r;
    r.headers.set("Content-Type", "image/png");
    // The image never completes while the browser waits, which holds back the page's load event.
    // The page's text is there from the start, but a timeout is still an error and not a partial
    // result.
    r.stream = [](http::testing::StreamWriter& w) { w.sleep(std::chrono::seconds(40)); };
    return r;
  });
  auto r = browse_and_extract(pages.url("/stuck"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Timeout waiting for page load: ")) << r.error();
  EXPECT_EQ(leftover_profiles(), 0);
  EXPECT_EQ(leftover_processes(), 0);
}

TEST_F(BrowseAndExtract, RefusalsBeforeAnyLaunch) {
  setenv("OLV_BROWSER", (tmp_ / "launch-log.sh").c_str(), 1);
  std::ofstream(tmp_ / "launch-log.sh") << "#!/bin/sh\necho started > " << (tmp_ / "started").string() << "\n";
  // Without the execute permission the script could not run at all, and the check for "started"
  // would pass for the wrong reason.
  fs::permissions(tmp_ / "launch-log.sh", fs::perms::owner_all);
  auto file = browse_and_extract("file:///etc/passwd");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "URL must use HTTP or HTTPS scheme");
  auto bare = browse_and_extract("example.com");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "Invalid URL");
  EXPECT_FALSE(fs::exists(tmp_ / "started"));

  // This address passes the URL checks, so the call gets as far as the launch and fails there. No
  // server is needed, and no profile may stay behind.
  setenv("OLV_BROWSER", "/nonexistent", 1);
  auto missing = browse_and_extract("http://127.0.0.1:9/");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to launch browser: ")) << missing.error();
  EXPECT_EQ(leftover_profiles(), 0);
  // The variable belongs to the whole process and would otherwise make the later browser tests use
  // the missing program.
  unsetenv("OLV_BROWSER");
}

TEST_F(BrowseAndExtract, SandboxIsOffOnlyForRoot) {
  // A wrapper records the launch line, then runs the real browser.
  std::string real = find_browser_executable();
  ASSERT_FALSE(real.empty());
  fs::path wrapper = tmp_ / "wrapper.sh";
  // `exec` replaces the shell with the browser under the same process id, so the tool deals with
  // the browser directly and no shell stays between them.
  std::ofstream(wrapper) << "#!/bin/sh\necho \"$@\" > " << (tmp_ / "args").string() << "\nexec " << real << " \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  setenv("OLV_BROWSER", wrapper.c_str(), 1);
  TestServer pages;
  pages.on("GET", "/", [](const ServerRequest&) { return Reply::text("<p>hi</p>", 200, "text/html"); });
  auto r = browse_and_extract(pages.url("/"));
  unsetenv("OLV_BROWSER");
  ASSERT_TRUE(r) << r.error();
  std::ifstream in(tmp_ / "args");
  std::string args((std::istreambuf_iterator<char>(in)), {});
  // Compares two truths, so the test holds for either kind of user: the flag must be present for
  // root and absent for anyone else.
  EXPECT_EQ(args.find("--no-sandbox") != std::string::npos, geteuid() == 0) << args;
  EXPECT_NE(args.find("--headless"), std::string::npos);
}

TEST_F(BrowseAndExtract, ALongTempPathKeepsTheUsualTempDirectoryAndStillCleansUp) {
  // A temp folder of 50 characters: the browser's socket path would not fit
  // inside the profile there, so the browser uses the temp folder itself,
  // and its singleton folder there goes with the profile.
  use_temp_under("/tmp/" + std::string(31, 'd'));
  // "/tmp/" is 5 characters, the folder 31, the slash 1 and "browse-" with its six random
  // characters 13. A change to any of these moves the path off the length this test is about.
  ASSERT_EQ(tmp_.string().size(), 50u);
  TestServer pages;
  pages.on("GET", "/", [](const ServerRequest&) { return Reply::text("<p>deep</p>", 200, "text/html"); });
  auto r = browse_and_extract(pages.url("/"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->find("deep"), std::string::npos) << *r;
  // This count includes Chromium's own folders, so it also catches a singleton folder left in the
  // temp folder.
  EXPECT_EQ(leftover_profiles(), 0);
  EXPECT_EQ(leftover_processes(), 0);
}

TEST_F(BrowseAndExtract, TheBrowserEndsWithTheApplicationAndItsProfileGoesAtTheNextStart) {
  // A stand-in for the application, forked while this process runs no other
  // thread, calls the tool and is killed during the call.
  int url_pipe[2];
  // The child must be forked before the server starts its threads, but the page's address is known
  // only afterwards, so the address travels through this pipe.
  ASSERT_EQ(::pipe(url_pipe), 0);
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  // The child closes its copy of the writing end, so that its read loop sees the end of input if
  // the parent gives up before sending a line. It leaves by `_exit` and so never returns into the
  // test framework.
  if (app == 0) {
    ::close(url_pipe[1]);
    std::string url;
    char c;
    while (::read(url_pipe[0], &c, 1) == 1 && c != '\n') url += c;
    (void)browse_and_extract(url);
    ::_exit(0);
  }
  ::close(url_pipe[0]);
  TestServer pages;
  pages.on("GET", "/stuck", [](const ServerRequest&) {
    return Reply::text("<html><body>text<img src='/never'></body></html>", 200, "text/html");
  });
  // The page's image arriving means the browser and its page processes run.
  auto loading = std::make_shared<std::atomic<bool>>(false);
  pages.on("GET", "/never", [loading](const ServerRequest&) {
    *loading = true;
    Reply r;
    r.headers.set("Content-Type", "image/png");
    // Keeps the page loading, so that the child is still inside its call when it is killed.
    r.stream = [](http::testing::StreamWriter& w) { w.sleep(std::chrono::seconds(5)); };
    return r;
  });
  const std::string line = pages.url("/stuck") + "\n";
  ASSERT_EQ(::write(url_pipe[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(url_pipe[1]);
  // Waits up to 30 seconds, 3000 steps of 10 ms, for the browser to start and ask for the image.
  for (int i = 0; i < 3000 && !*loading; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(*loading);
  // Shows that the count does see the running browser; without this, the zero expected after the
  // kill would prove nothing.
  ASSERT_GT(leftover_processes(), 0);

  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  // The browser ends on its own after the kill, with no call to wait for it, so the count is
  // polled rather than read once.
  EXPECT_TRUE(processes_become(0, std::chrono::seconds(10))) << leftover_processes();
  // SIGKILL gives the child no chance to clean up, so its one profile must still be there for the
  // next step to remove.
  EXPECT_EQ(leftover_profiles(), 1);
  // The next start of the application removes the profile of the one before.
  remove_stale_browser_profiles();
  EXPECT_EQ(leftover_profiles(), 0);
}

}  // namespace
}  // namespace olv::model_engine::model_tools
