/*
 * Drives download_urls against a local server and checks the files, the requests sent and the
 * progress values. The call probes all sizes first and can fail right there; otherwise it returns
 * a receiver of whole percentages over the entire list. The last value is 100 when the run ends or
 * is stopped, and 101 when a file is given up. Bytes collect in a temporary file that takes the
 * final name once complete, and a later run resumes from it with a Range request.
 */
#include "src/http_download/transfer.h"

#include <gtest/gtest.h>

#include <functional>

#include "src/http_download/tests/fixtures.h"

namespace olv::http_download {
namespace {

using namespace testing;
using download_manager::get_temp_file_path;

class TransferTest : public ServicesTest {
 protected:
  // Runs the list to its end and gives every progress value.
  std::vector<int> run(std::vector<download_manager::HttpDownloadRequest> list) {
    auto rx = download_urls(std::move(list), options_);
    // A failed probe is reported here and gives an empty list, so tests that expect download_urls
    // itself to fail call it directly.
    EXPECT_TRUE(rx) << rx.error();
    if (!rx) return {};
    return drain(rx->values);
  }

  // Refers to the fixture's own options, so a change made through it also reaches the services.
  TransferOptions& options_ = services_.transfer;
};

TEST_F(TransferTest, ResumesATemporaryFileWithARangeRequest) {
  const std::string data = pattern(100000);
  serve(server_, "/m.gguf", data);
  // Leaves 12345 of 100000 bytes, so the request must start at offset 12345 and the first progress
  // value is 12, rounded down.
  write_file(get_temp_file_path(path("m.gguf")), data.substr(0, 12345));

  auto values = run({request("/m.gguf", "m.gguf")});
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 100);
  auto gets = requests_to(server_, "GET", "/m.gguf");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].headers.get("Range"), "bytes=12345-");
  EXPECT_EQ(read_file(path("m.gguf")), data);
  EXPECT_FALSE(std::filesystem::exists(get_temp_file_path(path("m.gguf"))));
  EXPECT_EQ(values.front(), 12);  // the resumed bytes count at once
}

TEST_F(TransferTest, AServerThatIgnoresRangeRewritesFromTheStart) {
  const std::string data = pattern(50000);
  auto route = serve(server_, "/m.gguf", data);
  route->honour_range = false;
  // The kept bytes are wrong on purpose. The server answers with the whole file, so appending to
  // them would leave 80000 bytes beginning with "x"; the part has to be overwritten from offset 0.
  write_file(get_temp_file_path(path("m.gguf")), std::string(30000, 'x'));

  EXPECT_EQ(run({request("/m.gguf", "m.gguf")}).back(), 100);
  EXPECT_EQ(requests_to(server_, "GET", "/m.gguf").at(0).headers.get("Range"), "bytes=30000-");
  EXPECT_EQ(read_file(path("m.gguf")), data);
}

TEST_F(TransferTest, AnErrorStatusLeavesThePartialFileUntouchedAndTheFileIsGivenUp) {
  auto route = serve(server_, "/m.gguf", pattern(5000));
  route->status = 503;  // HEAD still answers, GET does not
  const std::string partial = "partial bytes";
  write_file(get_temp_file_path(path("m.gguf")), partial);

  auto values = run({request("/m.gguf", "m.gguf")});
  EXPECT_EQ(values, std::vector<int>{101});
  // The body of an error reply must not end up in the partial file, or a later resume would build
  // on it.
  EXPECT_EQ(read_file(get_temp_file_path(path("m.gguf"))), partial);
  EXPECT_FALSE(std::filesystem::exists(path("m.gguf")));
  EXPECT_EQ(requests_to(server_, "GET", "/m.gguf").size(), 3u);  // bounded attempts
}

// Answers a hostile or broken host may give to a file's GET (its HEAD tells
// the true size): a resumed file never takes bytes from another offset or
// another file, and no attempt keeps more than the announced size.
TEST_F(TransferTest, HostileDownloadReplies) {
  const std::string data = pattern(100000);
  const auto with_range = [](Reply r, std::string range) {
    r.headers.set("Content-Range", std::move(range));
    return r;
  };
  // Sends up to 300 pieces of 1 MiB and stops once a write fails, which happens when the client
  // hangs up. Without a declared length the excess shows only while reading; with one it is known
  // from the headers.
  const auto flood = [](std::optional<std::uint64_t> declared) {
    Reply r;
    r.content_length = declared;
    r.stream = [](StreamWriter& w) {
      const std::string piece(1 << 20, 'z');
      for (int i = 0; i < 300 && w.write(piece); ++i) {
      }
    };
    return r;
  };
  struct Case {
    const char* what;
    std::size_t kept;  // bytes of a temporary file left by an earlier attempt
    std::function<Reply(const ServerRequest&)> get;
    // Says whether the client can still get the correct file, ending at 100, or has to give it up
    // with 101.
    bool completes;
  } cases[] = {
      {"a 206 with the file's start instead of the asked range", 99000,
       [&](const ServerRequest& r) {
         // The host misbehaves only for ranged requests, so the client can recover by dropping the
         // kept bytes and asking again from the start.
         if (!r.headers.get("Range")) return Reply::content(r, data);
         // 99000 kept bytes plus these 1000 make exactly the announced 100000, so a check of the
         // size alone would accept a file with the wrong end.
         return with_range(Reply::text(data.substr(0, 1000), 206, "application/octet-stream"), "bytes 0-999/100000");
       },
       true},
      {"a 206 of another file's total", 99000,
       [&](const ServerRequest& r) {
         if (!r.headers.get("Range")) return Reply::content(r, data);
         // The offset is right, but a total of 200000 contradicts the announced 100000, so the
         // part may belong to another file.
         return with_range(Reply::text(data.substr(99000), 206, "application/octet-stream"), "bytes 99000-99999/200000");
       },
       true},
      {"a 206 without Content-Range", 50000,
       [&](const ServerRequest& r) {
         if (!r.headers.get("Range")) return Reply::content(r, data);
         // The bytes happen to be correct, but without Content-Range the client cannot know their
         // offset and must not append them.
         return Reply::text(data.substr(50000), 206, "application/octet-stream");
       },
       true},
      {"300 MiB for a file announced at 100000 bytes", 0, [&](const ServerRequest&) { return flood(std::nullopt); },
       false},
      {"a length above the announced size", 0,
       [&](const ServerRequest&) { return flood(std::uint64_t{300} << 20); }, false},
  };
  for (auto& c : cases) {
    // The position in the table gives each case its own file, so nothing left by one case can
    // affect the next.
    const std::string name = "f" + std::to_string(&c - cases) + ".bin";
    server_.on("HEAD", "/" + name, [&](const ServerRequest& r) { return Reply::content(r, data); });
    server_.on("GET", "/" + name, c.get);
    if (c.kept > 0) write_file(get_temp_file_path(path(name)), data.substr(0, c.kept));
    auto values = run({request("/" + name, name)});
    ASSERT_FALSE(values.empty()) << c.what;
    EXPECT_EQ(values.back(), c.completes ? 100 : 101) << c.what;
    // The temporary file is gone either way: renamed when the download completes, removed when the
    // host sent too much. A plain error status, by contrast, leaves it in place.
    EXPECT_FALSE(std::filesystem::exists(get_temp_file_path(path(name)))) << c.what;
    if (c.completes) {
      EXPECT_EQ(read_file(path(name)), data) << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(path(name))) << c.what;
    }
  }
}

TEST_F(TransferTest, CompleteFilesAreNotFetchedAgain) {
  const std::string a = pattern(100, 1);
  const std::string b = pattern(300, 2);
  serve(server_, "/a", a);
  serve(server_, "/b", b);
  write_file(path("a.bin"), a);                                      // complete
  write_file(path("b.bin"), "stale");                                // another size: replaced
  write_file(get_temp_file_path(path("c.bin")), pattern(300, 3));    // every byte already there
  serve(server_, "/c", pattern(300, 3));

  auto values = run({request("/a", "a.bin"), request("/b", "b.bin"), request("/c", "c.bin")});
  EXPECT_EQ(values.back(), 100);
  // Files that are already there count towards the progress, but must not push it past 100 or
  // cause the failure value 101.
  for (int v : values) EXPECT_LE(v, 100);
  EXPECT_TRUE(requests_to(server_, "GET", "/a").empty());
  // All 300 bytes are in the temporary file, so it is only moved into place. A request from offset
  // 300 would ask for a range beyond the end.
  EXPECT_TRUE(requests_to(server_, "GET", "/c").empty());
  EXPECT_EQ(read_file(path("b.bin")), b);
  EXPECT_EQ(read_file(path("c.bin")), pattern(300, 3));
  EXPECT_FALSE(std::filesystem::exists(get_temp_file_path(path("c.bin"))));
}

TEST_F(TransferTest, PercentagesCoverTheWholeListAndStayBelow100UntilTheEnd) {
  auto a = serve(server_, "/a", pattern(100000, 1));
  auto b = serve(server_, "/b", pattern(300000, 2));
  // The delay spreads the transfer out so that values are sent before the final one.
  a->piece_delay = b->piece_delay = 1ms;
  auto values = run({request("/a", "a.bin"), request("/b", "b.bin")});
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values.back(), 100);
  values.pop_back();
  // Progress is weighed by bytes over both files: with "/a" finished and "/b" not begun it is
  // 100000 of 400000, or 25. The value 100 is kept for the end of the run.
  for (int v : values) EXPECT_LE(v, 99);
  EXPECT_EQ(read_file(path("a.bin")), pattern(100000, 1));
  EXPECT_EQ(read_file(path("b.bin")), pattern(300000, 2));
}

TEST_F(TransferTest, UnknownSizesAreFetchedWithoutPercentages) {
  server_.on("GET", "/chunked", [](const ServerRequest&) { return Reply::chunked({"abc", "def"}); });
  // With no known size the existing file cannot be judged complete, so it is fetched again and
  // replaced.
  write_file(path("u.bin"), "old content");
  // There is no total to divide by, so the closing 100 is the only value.
  EXPECT_EQ(run({request("/chunked", "u.bin")}), std::vector<int>{100});
  EXPECT_EQ(read_file(path("u.bin")), "abcdef");
}

TEST_F(TransferTest, AnEmptyListEndsAt100) {
  EXPECT_EQ(run({}), std::vector<int>{100});
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TransferTest, OnlyHttpAndHttpsAreFollowed) {
  server_.on("GET", "/to-file", [](const ServerRequest&) { return Reply::redirect("file:///etc/hostname"); });
  // The size probe follows the redirect too, so the call fails before there is a receiver to read
  // from.
  auto probe = download_urls({request("/to-file", "x.bin")}, options_);
  ASSERT_FALSE(probe);
  EXPECT_FALSE(std::filesystem::exists(path("x.bin")));

  // A redirect met by the transfer itself fails the attempt too.
  const std::string data = pattern(10);
  // HEAD answers normally here, which lets the probe pass and leaves the redirect to be met by the
  // GET.
  server_.on("HEAD", "/late", [&](const ServerRequest& r) { return Reply::content(r, data); });
  server_.on("GET", "/late", [](const ServerRequest&) { return Reply::redirect("file:///etc/hostname"); });
  EXPECT_EQ(run({request("/late", "late.bin")}), std::vector<int>{101});
  EXPECT_FALSE(std::filesystem::exists(path("late.bin")));
  // Shows that such an address parses well, so the refusals above come from its scheme and not
  // from a parse error.
  EXPECT_EQ(url::parse("file:///etc/hostname")->scheme(), "file");
}

TEST_F(TransferTest, AnAddressThatStopsAnsweringIsProbedFiveTimesThenGivenUp) {
  options_.retry = RetryPolicy{5, 5ms, 10};
  auto route = serve(server_, "/m.gguf", pattern(20000));
  // Atomic because the server's handlers share it and may run on different threads. The first GET
  // sets it, and from then on HEAD fails as well.
  std::atomic<bool> dead{false};
  server_.on("GET", "/m.gguf", [route, &dead](const ServerRequest& r) {
    if (r.method == "GET") dead = true;
    if (dead && r.method == "HEAD") return Reply::text("gone", 500);
    return Reply::text("busy", 500);
  });
  server_.on("HEAD", "/m.gguf", [&](const ServerRequest& r) {
    if (dead) return Reply::text("gone", 500);
    return Reply::content(r, route->data);
  });
  auto values = run({request("/m.gguf", "m.gguf")});
  EXPECT_EQ(values, std::vector<int>{101});
  // After a failed GET the address is probed before it is tried again. No probe succeeds, so no
  // second GET is sent.
  EXPECT_EQ(requests_to(server_, "GET", "/m.gguf").size(), 1u);
  EXPECT_EQ(requests_to(server_, "HEAD", "/m.gguf").size(), 1u + 5u);  // the size probe, then five probes
}

TEST_F(TransferTest, AStopKeepsThePartialFileAndSendsNoFailure) {
  auto route = serve(server_, "/slow", pattern(400000));
  route->piece_delay = 5ms;
  auto rx = download_urls({request("/slow", "slow.bin")}, options_);
  ASSERT_TRUE(rx);
  std::vector<int> values;
  // Reads the values while the transfer runs; the list belongs to this thread until the join, so
  // it is looked at only afterwards.
  std::thread reader([&] { values = drain(rx->values); });
  const auto temp = get_temp_file_path(path("slow.bin"));
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    return std::filesystem::file_size(temp, ec) > 20000 && !ec;
  }));
  auto [session, stopped] = options_.manager->stop_download("slow.bin", false);
  EXPECT_TRUE(stopped) << stopped.error();
  reader.join();
  ASSERT_FALSE(values.empty());
  // A stop closes the values with 100 just as a finished run does, so 100 means that the run is
  // over, not that the file is complete. Only the final file shows that.
  EXPECT_EQ(values.back(), 100);
  EXPECT_EQ(std::count(values.begin(), values.end(), 101), 0);
  EXPECT_FALSE(std::filesystem::exists(path("slow.bin")));
  const auto kept = std::filesystem::file_size(temp);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 400000u);
  // The kept bytes must be an exact prefix of the data, since the next run appends to them without
  // fetching them again.
  EXPECT_EQ(read_file(temp), pattern(400000).substr(0, kept));

  // A later download of the same file continues from the kept bytes.
  route->piece_delay = 0ms;
  EXPECT_EQ(run({request("/slow", "slow.bin")}).back(), 100);
  EXPECT_EQ(requests_to(server_, "GET", "/slow").back().headers.get("Range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(read_file(path("slow.bin")), pattern(400000));
}

}  // namespace
}  // namespace olv::http_download
