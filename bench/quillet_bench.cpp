// The multi-format converter against the usual tools on the same files:
// pandoc (DOCX, ODT to gfm), openpyxl in read-only mode (xlsx) and unzip -p.
// Prints the median of five runs of each and the ratio ours / theirs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/median_timing.h"
#include "document-page-renderer/quillet/convert.h"
#include "platform/os/time_zone.h"

namespace {

// Five runs of each.
double median_ms(const std::function<void()>& f) { return bench::median_ms(f, 5); }

void run(const std::string& cmd) { bench::run_or_die(cmd); }

// openpyxl's own timing of load + iterating every cell, without the interpreter's start.
double openpyxl_ms(const std::string& file) {
  std::string cmd =
      "/usr/bin/python3 -c \"import time,openpyxl,sys\n"
      "ts=[]\n"
      "for _ in range(5):\n"
      "  a=time.perf_counter(); wb=openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
      "  n=sum(1 for ws in wb for row in ws.iter_rows(values_only=True) for c in row)\n"
      "  ts.append((time.perf_counter()-a)*1000)\n"
      "print(sorted(ts)[2])\" " + file;
  FILE* p = popen(cmd.c_str(), "r");
  double ms = 0;
  if (!p || std::fscanf(p, "%lf", &ms) != 1) {
    std::fprintf(stderr, "openpyxl failed\n");
    std::exit(1);
  }
  pclose(p);
  return ms;
}

void report(const char* what, double ours, double theirs, const char* peer, double target) {
  std::printf("%-28s ours %9.1f ms   %-22s %9.1f ms   ratio %.3f (target <= %.2f)\n", what, ours, peer, theirs,
              ours / theirs, target);
}

void convert_or_die(const std::string& file) {
  auto r = quillet::convert(file);
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), r.error().text().c_str());
    std::exit(1);
  }
}

}  // namespace

int main() {
  // As the document worker, which converts documents in the application.
  olv::os::pin_local_time_zone();
  auto dir = std::filesystem::temp_directory_path() / ("quillet_bench_" + std::to_string(getpid()));
  run("/usr/bin/python3 " OLV_SOURCE_DIR "/bench/quillet_bench_inputs.py " + dir.string());
  auto f = [&](const char* name) { return (dir / name).string(); };

  for (const char* doc : {"pages.docx", "pages.odt"}) {
    double ours = median_ms([&] { convert_or_die(f(doc)); });
    double pandoc = median_ms([&] { run("pandoc -t gfm " + f(doc) + " > /dev/null"); });
    report(doc, ours, pandoc, "pandoc -t gfm", 0.1);
  }
  double ours = median_ms([&] { convert_or_die(f("big.xlsx")); });
  report("big.xlsx (20,000 x 10)", ours, openpyxl_ms(f("big.xlsx")), "openpyxl read-only", 0.2);
  ours = median_ms([&] { convert_or_die(f("many.zip")); });
  double unzip = median_ms([&] { run("unzip -p " + f("many.zip") + " > /dev/null"); });
  report("many.zip (2,000 members)", ours, unzip, "unzip -p", 1.2);
  std::filesystem::remove_all(dir);
  return 0;
}
