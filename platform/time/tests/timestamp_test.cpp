/*
 * Pins down the text of both timestamp formats, using one fixed second to which each case adds its
 * own fraction.
 */
#include "platform/time/timestamp.h"

#include <gtest/gtest.h>

namespace olv::timestamps {
namespace {

using namespace std::chrono;

// The argument has to stay below one second, or the seconds field would no longer read 05.
TimePoint at(nanoseconds since_second) {
  return sys_days{2024y / May / 1} + 9h + 30min + 5s + since_second;
}

TEST(LogTimestamp, FractionHasNoneThreeSixOrNineDigits) {
  struct Case {
    nanoseconds fraction;
    const char* expected;
  };
  const Case cases[] = {
      {0ns, "2024-05-01T09:30:05+00:00"},
      {250ms, "2024-05-01T09:30:05.250+00:00"},
      {1ms, "2024-05-01T09:30:05.001+00:00"},
      {1us, "2024-05-01T09:30:05.000001+00:00"},
      {123456us, "2024-05-01T09:30:05.123456+00:00"},
      {1ns, "2024-05-01T09:30:05.000000001+00:00"},
      {999'999'999ns, "2024-05-01T09:30:05.999999999+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(at(c.fraction)), c.expected);
}

TEST(LogTimestamp, LineTimeDropsTheFraction) {
  // 999ms is cut off, not rounded up to second 06. The default time point below is the Unix epoch.
  EXPECT_EQ(log_line_time(at(999ms)), "2024-05-01 09:30:05");
  EXPECT_EQ(log_line_time(TimePoint{}), "1970-01-01 00:00:00");
}

}  // namespace
}  // namespace olv::timestamps
