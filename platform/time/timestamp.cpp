/*
 * Formats nanosecond UTC times as text. Both public functions split the time into a calendar date
 * and a time of day and share one formatter, differing in the separator and in what follows the
 * seconds.
 */
#include "platform/time/timestamp.h"

#include <fmt/format.h>

namespace olv::timestamps {
namespace {

struct Parts {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::nanoseconds> time;
};

Parts split(TimePoint time) {
  // floor rounds towards the past, so times before 1970 also get a non-negative time of day: one
  // nanosecond before the epoch is 1969-12-31 plus 23:59:59.999999999.
  auto day = std::chrono::floor<std::chrono::days>(time);
  return {std::chrono::year_month_day(day), std::chrono::hh_mm_ss(time - day)};
}

std::string date_and_time(const Parts& p, char separator) {
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(p.date.year()),
                     static_cast<unsigned>(p.date.month()), static_cast<unsigned>(p.date.day()), separator,
                     p.time.hours().count(), p.time.minutes().count(), p.time.seconds().count());
}

}  // namespace

std::string rfc3339_utc(TimePoint time) {
  Parts p = split(time);
  std::string text = date_and_time(p, 'T');
  const auto nanos = p.time.subseconds().count();
  // Zero has to be tested first, since it would also pass the next test and print ".000". The
  // tests then go from coarse to fine: 250ms is 250,000,000ns and prints ".250", while 1us is
  // 1,000ns, fails the millisecond test and prints ".000001".
  if (nanos == 0) {
  } else if (nanos % 1'000'000 == 0) {
    text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else {
    text += fmt::format(".{:09}", nanos);
  }
  return text + "+00:00";
}

std::string log_line_time(TimePoint time) { return date_and_time(split(time), ' '); }

}  // namespace olv::timestamps
