// The page tools against the usual tools on the same input: the HTML to
// markdown step against pandoc and html2text on a 1 MB page, and a browser
// read of a loopback page against chromium --headless --dump-dom.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/median_timing.h"
#include "platform/http/testing/server.h"
#include "src/model_engine/model_tools/web_browsing/browse_and_extract.h"
#include "src/vector_db/document_conversion/extract_text_from_html.h"

namespace {

using bench::median_ms;

void run(const std::string& cmd) { bench::run_or_die(cmd); }

// Repeats a section of mixed elements until the target is reached. The last section and the
// closing tags go past it, so the page is slightly larger than asked.
std::string page(std::size_t target) {
  std::string html = "<!DOCTYPE html><html><head><title>Bench</title><style>p{color:red}</style></head><body>";
  for (int i = 0; html.size() < target; ++i) {
    html += "<h2>Section " + std::to_string(i) + "</h2><p>Some <b>bold</b> text with a <a href=\"https://e.com/" +
            std::to_string(i) + "\">link</a> and <em>emphasis</em> in a paragraph of ordinary length.</p>"
            "<ul><li>first</li><li>second <code>x</code></li></ul>"
            "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>"
            "<script>var x = " + std::to_string(i) + ";</script>";
  }
  return html + "</body></html>";
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time from sharing a folder.
  fs::path dir = fs::temp_directory_path() / ("web_tools_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string html = page(1 << 20);
  // The temporary stream closes at the end of this statement, so the whole page is on disk before
  // the other tools read it.
  std::ofstream(dir / "page.html") << html;

  // Runs inside this process on a string in memory, whereas the times of the two tools below
  // include starting a process and reading the file.
  double ours = median_ms([&] { (void)olv::vector_db::document_conversion::extract_text_from_html(html); }, 7);
  std::string file = (dir / "page.html").string();
  double pandoc = median_ms([&] { run("pandoc -f html -t gfm " + file + " > /dev/null"); }, 3);
  double h2t = median_ms([&] { run("/usr/bin/python3 -m html2text " + file + " > /dev/null"); }, 3);
  std::printf("HTML to markdown, 1 MB     ours %8.1f ms   pandoc %8.1f ms (ratio %.3f, target <= 0.10)   "
              "html2text %8.1f ms (ratio %.3f)\n",
              ours, pandoc, ours / pandoc, h2t, ours / h2t);

  olv::http::testing::TestServer server;
  // The words "by script" are put in by the page's script, so they are in the document only after
  // a browser has run it.
  const std::string small = "<!DOCTYPE html><html><body><h1>Hi</h1><div id=x></div>"
                            "<script>document.getElementById('x').textContent='by script'</script></body></html>";
  server.on("GET", "/", [&](const olv::http::testing::ServerRequest&) {
    return olv::http::testing::Reply::text(small, 200, "text/html");
  });
  std::string exe = olv::model_engine::model_tools::find_browser_executable();
  // Chromium refuses to start as root with its sandbox on, so the flag is added only for that
  // user.
  std::string sandbox = geteuid() == 0 ? " --no-sandbox" : "";
  double browse = median_ms(
      [&] {
        auto r = olv::model_engine::model_tools::browse_and_extract(server.url("/"));
        if (!r) {
          std::fprintf(stderr, "browse_and_extract: %s\n", r.error().c_str());
          std::exit(1);
        }
      },
      5);
  // The five runs share one profile folder: the first creates it and the later ones find it in
  // place. It lies inside dir, so the final cleanup removes it too.
  double dump = median_ms(
      [&] {
        run(exe + " --headless --disable-gpu" + sandbox + " --user-data-dir=" + (dir / "profile").string() +
            " --dump-dom " + server.url("/") + " > /dev/null 2>&1");
      },
      5);
  // The ratio is our time over chromium's, so 900 ms against 1000 ms prints 0.900. The target is
  // only printed and doesn't affect the exit code.
  std::printf("Browser read of a page     ours %8.1f ms   chromium --dump-dom %8.1f ms (ratio %.3f, target <= 1.50)\n",
              browse, dump, browse / dump);
  fs::remove_all(dir);
  return 0;
}
