// The worker road against the same calls in this process, and every way a
// worker can fail: each becomes the step's text around its cause, and the
// next request is served. This program's workers misbehave on request (see
// test_main.cpp).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "document-page-renderer/page_renderer/convert.h"
#include "document-page-renderer/page_renderer/document_renderer.h"
#include "document-page-renderer/quillet/convert.h"
#include "src/document_worker/client.h"
#include "src/document_worker/worker.h"
#include "src/vector_db/document_conversion/html_to_markdown.h"
#include "tools/testing/sanitizer.h"
#include "tools/testing/temp_dir.h"

namespace olv::document_worker {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const char* name) { return fs::path(OLV_DOC_FIXTURES) / name; }

// Limits for one test, and the defaults back afterwards.
class ScopedLimits {
 public:
  // The limits belong to the client as a whole, not to one request, so every call the test makes
  // while this object lives runs under them.
  explicit ScopedLimits(const Limits& limits) { set_limits(limits); }
  // This goes back to a default Limits, not to whatever was set before, so an inner scope would
  // also undo an outer one.
  ~ScopedLimits() { set_limits(Limits{}); }
};

// A request that needs a worker and succeeds.
void expect_served() {
  auto markdown = html_to_markdown("<p>still <b>here</b></p>");
  // A failed ASSERT leaves only this helper; the test that called it carries on.
  ASSERT_TRUE(markdown) << markdown.error().full();
  EXPECT_EQ(*markdown, "still **here**\n");
}

TEST(DocumentWorker, AnswersAsTheConvertersDoInProcess) {
  for (const char* name : {"report.pdf", "python-docx.docx"}) {
    auto ours = markdown(fixture(name));
    ASSERT_TRUE(ours) << ours.error().full();
    // The extension picks the converter to compare with, so a fixture added to the list must be a
    // .pdf or something convert_docx reads.
    auto local = fs::path(name).extension() == ".pdf" ? page_renderer::convert_pdf(fixture(name))
                                                      : page_renderer::convert_docx(fixture(name));
    ASSERT_TRUE(local);
    EXPECT_EQ(*ours, local->markdown) << name;

    auto renderer = PageRenderer::open(fixture(name), 72.0f);
    ASSERT_TRUE(renderer) << renderer.error().full();
    auto local_renderer = page_renderer::DocumentRenderer::open(fixture(name), 72.0f);
    ASSERT_TRUE(local_renderer);
    auto count = renderer->page_count();
    ASSERT_TRUE(count) << count.error().full();
    EXPECT_EQ(*count, *local_renderer->page_count()) << name;
    // Pages are indexed from zero, so in a three-page document this asks for index 2.
    auto page = renderer->render_page(*count - 1);
    ASSERT_TRUE(page) << page.error().full();
    auto local_page = local_renderer->render_page(*count - 1);
    ASSERT_TRUE(local_page);
    EXPECT_EQ(page->png, local_page->png) << name;
    EXPECT_EQ(std::tie(page->index, page->width, page->height),
              std::tie(local_page->index, local_page->width, local_page->height));
    // A page past the end fails with the renderer's own text.
    auto beyond = renderer->render_page(*count);
    ASSERT_FALSE(beyond);
    // The index asked for is zero-based but the text counts from one: with three pages, index 3 is
    // refused as page 4.
    EXPECT_EQ(beyond.error().message(), "Requested page " + std::to_string(*count + 1) + " is outside the rendered document");
  }

  auto converted = convert_document(fixture("python-docx.docx"));
  ASSERT_TRUE(converted) << converted.error().full();
  EXPECT_EQ(*converted, *quillet::convert(fixture("python-docx.docx").string()));
  const std::string page = "<h1>Title</h1><p>Para <a href=\"https://e.com/\">link</a></p><script>x()</script>";
  // The expected text comes from the converter itself, so this holds the two roads together
  // without fixing what the markdown looks like.
  EXPECT_EQ(*html_to_markdown(page), *vector_db::document_conversion::html_to_markdown(page));
}

TEST(DocumentWorker, AWorkerForkedFromThisProgramAnswersAsAStartedOne) {
  fork_workers(serve_forked);
  // A worker already idle was started the other way and could take the request, so it has to go
  // before the new mode is really tried.
  end_idle_workers();
  auto forked = markdown(fixture("report.pdf"));
  // The mode is put back before the first assertion, which may leave the test. The forked worker
  // is ended too: serve_forked runs handle_request, so later tests would get no misbehaviour from
  // it.
  fork_workers(nullptr);
  end_idle_workers();
  ASSERT_TRUE(forked) << forked.error().full();
  EXPECT_EQ(*forked, page_renderer::convert_pdf(fixture("report.pdf"))->markdown);
}

TEST(DocumentWorker, TheConvertersErrorsComeBackWhole) {
  auto truncated = markdown(fixture("truncated.pdf"));
  ASSERT_FALSE(truncated);
  auto local = page_renderer::convert_pdf(fixture("truncated.pdf"));
  ASSERT_FALSE(local);
  // The whole chain is compared, outermost message first, so a cause lost or merged on its way
  // through the worker shows up here.
  EXPECT_EQ(truncated.error().chain(), local.error().chain());

  auto missing = convert_document("/nonexistent/deck.pptx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Either the file is unreadable or it doesn't exist: /nonexistent/deck.pptx");
}

// A request for /tests/<name> under `limits` fails with the step's text
// around `cause`, and the next request is served.
void expect_step_failure(const char* name, const Limits& limits, const std::string& cause) {
  // The limits last until the helper returns, so the follow-up request in expect_served must also
  // fit within them.
  ScopedLimits scoped(limits);
  // Nothing needs to exist at this path: misbehave acts on the last path component up to its dot
  // before any file is read. The names end in .pdf because the expected text is the PDF step's.
  const fs::path path = fs::path("/tests") / name;
  auto answer = markdown(path);
  ASSERT_FALSE(answer) << name;
  EXPECT_EQ(answer.error().chain(), (std::vector<std::string>{"failed to convert PDF " + path.string() + " to Markdown", cause}))
      << name;
  expect_served();
}

TEST(DocumentWorker, AWorkersFailureIsTheStepsTextAndTheNextRequestIsServed) {
  Limits small;
  small.address_space = std::uint64_t{768} << 20;
  // The worker adds this to the whole seconds it has already used plus one, so a fresh worker
  // given 1 is stopped by SIGXCPU after about 0 + 1 + 1 = 2 seconds of processor time, though the
  // message names the 1.
  small.processor_time = std::chrono::seconds(1);
  // The flood answer is 8 MiB, eight times this limit of 1048576 bytes.
  small.answer_bytes = std::uint64_t{1} << 20;
  Limits quick;
  // A sleeping worker uses no processor time, so only this limit on elapsed time can end the wait.
  quick.answer_time = std::chrono::milliseconds(1500);
  // An abort reaches the worker's on_crash first, which raises the signal again with its default
  // action, so the cause still names SIGABRT. The garbage worker sleeps on after writing, so its
  // failure has to be seen from the bytes and not from its end.
  struct Case {
    const char* name;
    Limits limits;
    std::string cause;
  } cases[] = {
      {"abort.pdf", Limits{}, "the document worker ended unexpectedly (signal: 6 (SIGABRT))"},
      {"exit.pdf", Limits{}, "the document worker ended unexpectedly (exit status: 3)"},
      {"spin.pdf", small, "the document worker used more than 1 s of processor time"},
      {"flood.pdf", small, "the document worker's answer is larger than 1048576 bytes"},
      {"garbage.pdf", Limits{}, "the document worker answered with a malformed message"},
      {"sleep.pdf", quick, "the document worker did not answer within 1.5 s"},
  };
  for (const auto& c : cases) expect_step_failure(c.name, c.limits, c.cause);
}

TEST(DocumentWorker, AWorkerPastItsAddressSpaceRunsOutOfMemory) {
  if (test::kAddressSanitizer) {
    GTEST_SKIP() << "under AddressSanitizer workers start without an address-space limit (its shadow memory alone "
                    "takes terabytes), so a worker that allocates without end would take the machine's memory";
  }
  Limits small;
  small.address_space = std::uint64_t{768} << 20;
  // The two names take different ways to the same exit status. In the main thread serve catches
  // the bad_alloc; in a second thread nothing does, so on_terminate runs and finds g_out_of_memory
  // set. Blocks are 64 MiB, so fewer than 12 fit in 768 MiB.
  for (const char* name : {"allocate.pdf", "allocate-in-thread.pdf"}) {
    expect_step_failure(name, small, "the document worker ran out of memory (limit 768 MiB)");
  }
}

TEST(DocumentWorker, EachStepNamesItsOwnFailure) {
  const fs::path pdf = fs::path("/tests") / "abort.pdf";
  const std::string crashed = "the document worker ended unexpectedly (signal: 6 (SIGABRT))";
  auto converted = convert_document(pdf);
  ASSERT_FALSE(converted);
  // This step joins its text and the cause into one message, while the layout step below keeps
  // them as two entries of the chain.
  EXPECT_EQ(converted.error().message(), "Failed to parse document: " + crashed);
  auto layout = docx_layout_json("/tests/abort.pdf");
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().chain(), (std::vector<std::string>{"failed to lay out DOCX /tests/abort.pdf", crashed}));

  // The renderer checks the file before it asks a worker: a real one, under
  // a name that makes the worker crash.
  auto dir = test::TempDir::create(OLV_TEST_TMP, "worker-steps");
  ASSERT_TRUE(dir);
  fs::copy_file(fixture("report.pdf"), *dir / "abort.pdf");
  fs::copy_file(fixture("python-docx.docx"), *dir / "abort.docx");
  auto pdf_renderer = PageRenderer::open(*dir / "abort.pdf", 72.0f);
  ASSERT_TRUE(pdf_renderer) << pdf_renderer.error().full();
  auto count = pdf_renderer->page_count();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().chain(),
            (std::vector<std::string>{"failed to load PDF " + (*dir / "abort.pdf").string() + ": " + crashed}));
  // The same renderer is asked again after its worker crashed: a failed count must not stop it
  // from making further requests.
  auto page = pdf_renderer->render_page(0);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().chain(), (std::vector<std::string>{"failed to encode PDF page 0 as PNG", crashed}));

  const std::string docx = (*dir / "abort.docx").string();
  auto docx_renderer = PageRenderer::open(docx, 72.0f);
  ASSERT_TRUE(docx_renderer) << docx_renderer.error().full();
  count = docx_renderer->page_count();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().chain(), (std::vector<std::string>{"failed to count DOCX pages " + docx, crashed}));
  page = docx_renderer->render_page(0);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().chain(), (std::vector<std::string>{"failed to render DOCX page 0 from " + docx, crashed}));
}

TEST(DocumentWorker, PathsHoldingNulAreRefusedBeforeAnyWorker) {
  // The length is given because a plain literal would end at the NUL: 15 characters, the NUL and
  // ".pdf" make 20. A C call handed this path would see only /tmp/secret.txt, while its extension
  // still reads .pdf.
  const fs::path path(std::string("/tmp/secret.txt\0.pdf", 20));
  const std::vector<std::string> refused = {"failed to access input document " + path.string(),
                                            "file name contained an unexpected NUL byte"};
  auto converted = markdown(path);
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().chain(), refused);
  auto renderer = PageRenderer::open(path, 150.0f);
  ASSERT_FALSE(renderer);
  EXPECT_EQ(renderer.error().chain(), refused);
  auto other = convert_document(std::string("/tmp/secret.txt\0.pptx", 21));
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().message().starts_with("Either the file is unreadable or it doesn't exist: "));
}

TEST(DocumentWorker, AWorkerHoldsOnlyItsStandardDescriptors) {
  // Opened without close-on-exec, as a careless library might.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are expected in the worker anyway, so a lower number here would prove
  // nothing.
  ASSERT_GE(leaked, 3);
  // A worker started earlier could not have inherited the new descriptor, so the request must
  // start a fresh one.
  end_idle_workers();
  auto fds = markdown("/tests/descriptors.pdf");
  ::close(leaked);
  ASSERT_TRUE(fds) << fds.error().full();
  EXPECT_EQ(*fds, "0 1 2");
}

// The state letter of a process ("Z" once it has ended and waits to be
// collected).
char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or a ')', so the last one is
  // sought: in "12 (a) b) Z 1" the state is two characters after it.
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

TEST(DocumentWorker, WorkersAreReusedAndOneThatEndedWhileIdleIsReplaced) {
  end_idle_workers();
  auto first = markdown("/tests/pid.pdf");
  ASSERT_TRUE(first) << first.error().full();
  auto again = markdown("/tests/pid.pdf");
  ASSERT_TRUE(again) << again.error().full();
  // An equal pid means the same process answered twice. That relies on the worker staying below
  // the resident size at which it retires after an answer.
  EXPECT_EQ(*again, *first);

  const int pid = std::stoi(*first);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // SIGKILL takes effect some time after kill returns, so this polls for up to 5000 times 2 ms,
  // about ten seconds. The state stays Z until the parent collects the process.
  for (int i = 0; i < 5000 && process_state(pid) != 'Z'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(process_state(pid), 'Z');
  auto replaced = markdown("/tests/pid.pdf");
  ASSERT_TRUE(replaced) << replaced.error().full();
  EXPECT_NE(*replaced, *first);
}

TEST(DocumentWorker, ConcurrentRequestsEachGetTheirOwnAnswer) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread writes its own element
  // without a lock.
  std::vector<std::string> answers(16);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&answers, i] {
      // Every fourth request crashes its worker; the others are not touched.
      if (i % 4 == 3) {
        answers[i] = markdown("/tests/abort.pdf") ? "served" : "failed";
        return;
      }
      auto markdown = html_to_markdown("<p>request " + std::to_string(i) + "</p>");
      answers[i] = markdown ? *markdown : markdown.error().full();
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Requests 3, 7, 11 and 15 crash. The other twelve must carry their own number, which would
    // reveal answers swapped between workers.
    EXPECT_EQ(answers[i], i % 4 == 3 ? "failed" : "request " + std::to_string(i) + "\n");
  }
}

}  // namespace
}  // namespace olv::document_worker
