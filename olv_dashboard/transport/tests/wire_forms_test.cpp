// How statuses, metadata and time-outs are written and read on the wire.
#include <gtest/gtest.h>

#include "olv_dashboard/transport/grpc_timeout.h"
#include "olv_dashboard/transport/message_reader.h"
#include "olv_dashboard/transport/metadata.h"
#include "olv_dashboard/transport/status_headers.h"

namespace olv_dashboard::transport {
namespace {

TEST(TransportPercentEncoding, EscapesExactlyTheReservedBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a b", "a%20b"},
      {"Missing request message.", "Missing%20request%20message."},
      {"`gzip`", "%60gzip%60"},
      {"\"#%<>?{}", "%22%23%25%3C%3E%3F%7B%7D"},
      {"isn't [ok] ~!$&()*+,-./:;=@\\^_|", "isn't%20[ok]%20~!$&()*+,-./:;=@\\^_|"},
      {std::string("\x00\x1f\x7f", 3), "%00%1F%7F"},
      {"\xc3\xa9\xff", "%C3%A9%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_message(c.in), c.out) << c.in;
}

TEST(TransportStatusHeaders, TrailersOnlyFormPutsContentTypeFirstAndFiltersReservedNames) {
  Status status{StatusCode::NotFound,
                "a b",
                {},
                {{"x-extra", "1"}, {"grpc-status", "0"}, {"content-type", "text/plain"}, {"te", "x"}}};
  EXPECT_EQ(status_response_headers(status),
            (HeaderList{{"content-type", "application/grpc"},
                        {"x-extra", "1"},
                        {"grpc-status", "5"},
                        {"grpc-message", "a%20b"}}));
  // No message, no details: the status alone.
  EXPECT_EQ(status_trailers(Status{}), (HeaderList{{"grpc-status", "0"}}));
  // Details travel in base64 without padding.
  EXPECT_EQ(status_trailers(Status{StatusCode::Internal, "", std::string("\x01\x02", 2), {}}),
            (HeaderList{{"grpc-status", "13"}, {"grpc-status-details-bin", "AQI"}}));
}

TEST(TransportStatusHeaders, ReplyHeadersEndWithTheContentType) {
  Metadata metadata({{"x-a", "1"}, {"content-type", "text/html"}, {"grpc-status", "3"}, {"x-b", "2"}});
  EXPECT_EQ(reply_headers(metadata),
            (HeaderList{{"x-a", "1"}, {"x-b", "2"}, {"content-type", "application/grpc"}}));
}

TEST(TransportStatusHeaders, ResetCodesMapToStatuses) {
  EXPECT_EQ(status_from_h2_error(0x8).code, StatusCode::Cancelled);
  EXPECT_EQ(status_from_h2_error(0x7).code, StatusCode::Unavailable);
  EXPECT_EQ(status_from_h2_error(0xb).code, StatusCode::ResourceExhausted);
  EXPECT_EQ(status_from_h2_error(0xc).code, StatusCode::PermissionDenied);
  EXPECT_EQ(status_from_h2_error(0x2).code, StatusCode::Internal);
  EXPECT_EQ(status_from_h2_error(0x0).code, StatusCode::Internal);
  EXPECT_EQ(status_from_h2_error(0x5).code, StatusCode::Unknown);
  EXPECT_EQ(status_from_h2_error(0x99).code, StatusCode::Unknown);
  EXPECT_TRUE(status_from_h2_error(0x8).message.starts_with("h2 protocol error: "));
}

TEST(TransportMetadata, TrailersReplaceEveryValueOfTheirNames) {
  Metadata m({{"a", "1"}, {"b", "2"}, {"a", "3"}});
  m.merge({{"a", "9"}, {"c", "4"}});
  EXPECT_EQ(m.entries(), (HeaderList{{"b", "2"}, {"a", "9"}, {"c", "4"}}));
  EXPECT_EQ(m.get("a"), "9");
  EXPECT_FALSE(m.get("z"));
}

TEST(TransportCompression, OnlyIdentityOrNoHeaderIsAccepted) {
  EXPECT_FALSE(refuse_compression({}));
  EXPECT_FALSE(refuse_compression({{"grpc-encoding", "identity"}}));
  const struct {
    std::string value, message;
  } refused[] = {
      {"gzip", "Content is compressed with `gzip` which isn't supported"},
      {"Identity", "Content is compressed with `Identity` which isn't supported"},
      {"", "Content is compressed with `` which isn't supported"},
      {"\xff\x01", "Content is compressed with `[255, 1]` which isn't supported"},
  };
  for (const auto& c : refused) {
    auto status = refuse_compression({{"grpc-encoding", c.value}});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, StatusCode::Unimplemented);
    EXPECT_EQ(status->message, c.message);
    EXPECT_EQ(status->metadata, (std::vector<std::pair<std::string, std::string>>{{"grpc-accept-encoding", "identity"}}));
  }
  // A repeated header: the first value counts.
  EXPECT_FALSE(refuse_compression({{"grpc-encoding", "identity"}, {"grpc-encoding", "gzip"}}));
}

TEST(TransportGrpcTimeout, ReadsEveryUnitAndIgnoresWhatDoesNotParse) {
  using namespace std::chrono;
  EXPECT_EQ(parse_grpc_timeout("1H"), hours(1));
  EXPECT_EQ(parse_grpc_timeout("2M"), minutes(2));
  EXPECT_EQ(parse_grpc_timeout("3S"), seconds(3));
  EXPECT_EQ(parse_grpc_timeout("100m"), milliseconds(100));
  EXPECT_EQ(parse_grpc_timeout("7u"), microseconds(7));
  EXPECT_EQ(parse_grpc_timeout("12345678n"), nanoseconds(12345678));
  // The largest value does not overflow.
  EXPECT_GT(parse_grpc_timeout("99999999H").value(), hours(24 * 365 * 100));
  for (const char* bad : {"", "S", "1", "1s", "123456789S", "-1S", "1.5S", " 1S", "1 S"}) {
    EXPECT_FALSE(parse_grpc_timeout(bad)) << bad;
  }
}

}  // namespace
}  // namespace olv_dashboard::transport
