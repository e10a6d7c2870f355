// olv-doc markdown FILE
// olv-doc convert FILE           (slides, sheets, CSV, OpenDocument, archives ...)
// olv-doc pages FILE [--dpi D]
// olv-doc render FILE INDEX [--dpi D] --out PNG
// olv-doc layout FILE            (a DOCX file's laid-out pages as JSON)
//
// Success: exit 0 with the markdown, the page count or "page I W H" on
// standard output. Failure: exit 1 with the outermost error first on
// standard error, then what it wraps.
//
// Every document is parsed in a document worker (this program started
// again), as the application parses it: a document that crashes or exhausts
// the worker fails with the step's text, and olv-doc still answers.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/sigpipe.h"
#include "src/document_worker/client.h"
#include "src/document_worker/worker.h"

namespace {

using olv::doc::Error;

constexpr const char* usage =
    "usage: olv-doc markdown FILE\n"
    "       olv-doc convert FILE\n"
    "       olv-doc pages FILE [--dpi D]\n"
    "       olv-doc render FILE INDEX [--dpi D] --out PNG\n"
    "       olv-doc layout FILE";

int fail(const Error& error) {
  std::cerr << error.message() << '\n';
  for (std::size_t i = 1; i < error.chain().size(); ++i) std::cerr << "  caused by: " << error.chain()[i] << '\n';
  return 1;
}

int usage_error(const std::string& message) {
  std::cerr << message << '\n' << usage << '\n';
  return 1;
}

struct Args {
  std::vector<std::string> positional;
  float dpi = 150.0f;
  std::optional<std::string> out;
};

std::optional<std::string> parse(int argc, char** argv, Args& args) {
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dpi" || a == "--out") {
      if (i + 1 >= argc) return "missing value after " + a;
      const std::string v = argv[++i];
      if (a == "--out") {
        args.out = v;
        continue;
      }
      float dpi = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), dpi);
      if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(dpi) || dpi <= 0) {
        return "invalid DPI: " + v;
      }
      args.dpi = dpi;
    } else {
      args.positional.push_back(a);
    }
  }
  return std::nullopt;
}

int markdown(const Args& args) {
  if (args.positional.size() != 1) return usage_error("markdown takes one FILE");
  auto converted = olv::document_worker::markdown(args.positional[0]);
  if (!converted) return fail(converted.error());
  std::cout << *converted;
  return std::cout.flush() ? 0 : 1;
}

int convert(const Args& args) {
  if (args.positional.size() != 1) return usage_error("convert takes one FILE");
  auto markdown = olv::document_worker::convert_document(args.positional[0]);
  if (!markdown) return fail(markdown.error());
  std::cout << *markdown;
  return std::cout.flush() ? 0 : 1;
}

int layout(const Args& args) {
  if (args.positional.size() != 1) return usage_error("layout takes one FILE");
  auto json = olv::document_worker::docx_layout_json(args.positional[0]);
  if (!json) return fail(json.error());
  std::cout << *json << '\n';
  return 0;
}

int pages(const Args& args) {
  if (args.positional.size() != 1) return usage_error("pages takes one FILE");
  auto renderer = olv::document_worker::PageRenderer::open(args.positional[0], args.dpi);
  if (!renderer) return fail(renderer.error());
  auto count = renderer->page_count();
  if (!count) return fail(count.error());
  std::cout << *count << '\n';
  return 0;
}

int render(const Args& args) {
  if (args.positional.size() != 2) return usage_error("render takes FILE and INDEX");
  if (!args.out) return usage_error("render needs --out PNG");
  std::uint32_t index = 0;
  const std::string& text = args.positional[1];
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (ec != std::errc() || end != text.data() + text.size()) return usage_error("invalid page index: " + text);
  auto renderer = olv::document_worker::PageRenderer::open(args.positional[0], args.dpi);
  if (!renderer) return fail(renderer.error());
  auto page = renderer->render_page(index);
  if (!page) return fail(page.error());
  // The system's reason, such as a folder that does not exist, is named.
  auto cannot_write = [&] {
    const int cause = errno;
    return fail(Error("failed to write " + *args.out + ": " +
                      (cause != 0 ? std::generic_category().message(cause) : std::string("write error"))));
  };
  errno = 0;
  std::ofstream out(*args.out, std::ios::binary | std::ios::trunc);
  if (!out) return cannot_write();
  out.write(page->png.data(), static_cast<std::streamsize>(page->png.size()));
  out.close();
  if (!out) return cannot_write();
  std::cout << "page " << page->index << ' ' << page->width << ' ' << page->height << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = olv::document_worker::run_if_worker(argc, argv)) return *status;
  olv::os::ignore_sigpipe();
  // One thread throughout: the worker is a copy of this program, not this
  // program loaded again.
  olv::document_worker::fork_workers(olv::document_worker::serve_forked);
  if (argc < 2) return usage_error("missing command");
  const std::string command = argv[1];
  Args args;
  if (auto bad = parse(argc, argv, args)) return usage_error(*bad);
  int (*run)(const Args&) = command == "markdown" ? markdown
                            : command == "convert" ? convert
                            : command == "pages"   ? pages
                            : command == "render"  ? render
                            : command == "layout"  ? layout
                                                   : nullptr;
  if (run == nullptr) return usage_error("unknown command: " + command);
  const int status = run(args);
  // The worker ends with this program, its time counted in this program's.
  olv::document_worker::end_idle_workers();
  return status;
}
