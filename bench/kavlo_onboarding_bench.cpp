// The onboarding computation with a stubbed hardware probe: the catalogue
// load (inflate, strict read, conversion) beside python3's zlib.decompress +
// json.loads of the same stream, then the analysis with the ranking.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kavlo-core/embedded_catalogue.h"
#include "kavlo-core/src/models/catalogue.h"
#include "src/commands/get_kavlo_onboarding_models.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace kavlo = olv::kavlo;
namespace onboarding = olv::commands::kavlo_onboarding;

template <class F>
double best_of_ms(int rounds, F&& f) {
  // Larger than any real run, so the first round replaces it; the minimum is kept because outside
  // load only makes a run slower.
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// python3's best time for the same work, in ms; negative when it cannot run.
double python_load_ms(const std::filesystem::path& stream_file, int rounds) {
  // The file is read outside the timed lambda, so only decompression and parsing count. The -15
  // selects a raw deflate stream without a zlib header, and the factor 1000 turns seconds into
  // milliseconds.
  const std::string command =
      "/usr/bin/python3 -c \"import sys, zlib, json, timeit; d = open(sys.argv[1], 'rb').read(); "
      "print(min(timeit.repeat(lambda: json.loads(zlib.decompress(d, -15)), number=1, repeat=" +
      std::to_string(rounds) + ")) * 1000)\" '" + stream_file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char line[128] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  // Closed before either result is checked, so the child is reaped even when it printed nothing.
  const int status = ::pclose(pipe);
  if (!got || status != 0) return -1;
  // stod stops at the newline that fgets leaves in the buffer.
  return std::stod(line);
}

}  // namespace

int main() {
  const int rounds = 200;
  const std::string_view stream = kavlo::models::embedded_catalogue_deflated();

  std::string text;
  // The text is kept, since the next measurement parses it without inflating again.
  const double inflate_ms = best_of_ms(rounds, [&] { text = *kavlo::models::inflate_raw(stream); });
  std::vector<kavlo::models::LlmModel> models;
  const double read_ms = best_of_ms(rounds, [&] { models = *kavlo::models::parse_catalogue(text); });
  // Both steps are timed as one run, so this best time need not equal the sum of the two best
  // times above.
  const double load_ms = best_of_ms(rounds, [&] {
    auto inflated = kavlo::models::inflate_raw(stream);
    models = *kavlo::models::parse_catalogue(*inflated);
  });

  const auto stream_file = std::filesystem::temp_directory_path() / "kavlo_bench_stream.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before python opens it.
  std::ofstream(stream_file, std::ios::binary).write(stream.data(), static_cast<std::streamsize>(stream.size()));
  const double python_ms = python_load_ms(stream_file, rounds);
  std::filesystem::remove(stream_file);

  // A machine with one discrete GPU: every path of the analysis is reachable.
  kavlo::hardware::SystemSpecs specs;
  specs.total_ram_gb = specs.available_ram_gb = 32;
  specs.total_cpu_cores = 8;
  specs.cpu_name = "Bench CPU";
  specs.gpus = {{"NVIDIA GeForce RTX 4070", 12.0, 1, false, kavlo::hardware::GpuBackend::Cuda}};
  specs.fill_gpu_fields();
  const kavlo::models::ModelDatabase db{models};
  // The lambdas refer to `specs` and `db`, which must outlive `sources`. The fixed date keeps the
  // analysis input the same whatever day the benchmark runs.
  onboarding::Sources sources{
      .detect = [&] { return specs; },
      .catalogue = [&]() -> std::expected<kavlo::models::ModelDatabase, std::string> { return db; },
      .today = [] { return onboarding::date(2026, 1, 1); },
      .hub_url = "https://huggingface.co"};
  std::size_t entries = 0;
  // The entry count is taken inside the timed call, so the response is used and its size can be
  // printed below.
  const double analysis_ms = best_of_ms(rounds, [&] { entries = onboarding::build_response(std::nullopt, sources)->all_models.size(); });
  std::string body;
  // Each run builds the response again, so the JSON part is roughly the difference from the
  // analysis time: 6 ms here against 4 ms there means about 2 ms.
  const double body_ms = best_of_ms(rounds, [&] {
    body = olv::json::dump(olv::json::to_ordered(*onboarding::build_response(std::nullopt, sources)));
  });

  std::printf("kavlo onboarding, %zu catalogue rows, %zu entries, best of %d runs\n", models.size(), entries, rounds);
  std::printf("  catalogue load: %.3f ms (inflate %.3f ms of %zu -> %zu bytes, strict read + conversion %.3f ms)\n",
              load_ms, inflate_ms, stream.size(), text.size(), read_ms);
  // A negative time marks a python run that failed, and no ratio is printed for it. Otherwise 3 ms
  // against python's 2 ms prints 1.50.
  if (python_ms > 0) {
    std::printf("  python3 zlib.decompress + json.loads: %.3f ms; ratio ours/python3 = %.2f (target <= 2)\n", python_ms,
                load_ms / python_ms);
  } else {
    std::printf("  python3 peer could not run\n");
  }
  std::printf("  analysis + ranking (build_response, stubbed probe): %.3f ms (target < 10)\n", analysis_ms);
  std::printf("  the same with the compact JSON body: %.3f ms (%zu bytes)\n", body_ms, body.size());
  return 0;
}
