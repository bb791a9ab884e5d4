/*
 * Checks formatting, parsing and calendar arithmetic against fixed instants, all in UTC, so the
 * results do not depend on the machine's clock or time zone. Most formatting cases are built from
 * one shared timestamp with different nanoseconds added. Instants before 1970 recur throughout,
 * because there rounding towards zero and rounding down give different seconds and days.
 */
#include "support/time.h"

#include <gtest/gtest.h>

#include <utility>

namespace pellonex {
namespace {

using namespace std::chrono;

// The cast is explicit because nanoseconds do not convert implicitly to a coarser clock tick. The
// nanoseconds are added, so at(-1, 500000000) is half a second before the epoch.
SystemTime at(std::int64_t seconds, std::int64_t nanos = 0) {
  return SystemTime(duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

// 2025-01-05 09:30:12 UTC, a Sunday.
constexpr std::int64_t kT = 1736069412;

TEST(Times, StrftimeInUtc) {
  EXPECT_EQ(format_utc(at(kT), "%Y%m%d_%H%M%S"), "20250105_093012");
  // The fraction is dropped, not rounded: 12.999999999 still prints as 12.
  EXPECT_EQ(format_utc(at(kT, 999999999), "%Y.%m.%d %H:%M:%S"), "2025.01.05 09:30:12");
  EXPECT_EQ(format_utc(at(0), "%Y-%m-%d %A"), "1970-01-01 Thursday");
  // Half a second before the epoch belongs to second -1; truncating towards zero would print
  // midnight of 1970-01-01.
  EXPECT_EQ(format_utc(at(-1, 500000000), "%Y-%m-%d %H:%M:%S"), "1969-12-31 23:59:59");
}

TEST(Times, Rfc3339UsesAsManySubSecondDigitsAsTheTimeNeeds) {
  // Digits come in groups of three, as few as lose nothing: none, 3, 6 or 9. 100000000 ns
  // therefore prints as .100 and not .1, while a single nanosecond needs all nine.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "2025-01-05T09:30:12+00:00"},
      {345000000, "2025-01-05T09:30:12.345+00:00"},
      {100000000, "2025-01-05T09:30:12.100+00:00"},
      {345678000, "2025-01-05T09:30:12.345678+00:00"},
      {345678901, "2025-01-05T09:30:12.345678901+00:00"},
      {1, "2025-01-05T09:30:12.000000001+00:00"},
  };
  for (const auto& [nanos, text] : cases) EXPECT_EQ(rfc3339_utc(at(kT, nanos)), text);
  EXPECT_EQ(rfc3339_utc(at(-1, 500000000)), "1969-12-31T23:59:59.500+00:00");
  // This form has a fixed six digits: the last 901 ns are cut off, and a whole second still shows
  // .000000.
  EXPECT_EQ(rfc3339_micros_z(at(kT, 345678901)), "2025-01-05T09:30:12.345678Z");
  EXPECT_EQ(rfc3339_micros_z(at(kT)), "2025-01-05T09:30:12.000000Z");
}

TEST(Times, ParsingCivilTimesAgainstAFormat) {
  const char* dots = "%Y.%m.%d %H:%M:%S";
  EXPECT_EQ(parse_civil("2024.01.02 10:00:00", dots), (CivilTime{2024, 1, 2, 10, 0, 0}));
  EXPECT_EQ(parse_civil("2024-02-29 23:59:59", "%Y-%m-%d %H:%M:%S"), (CivilTime{2024, 2, 29, 23, 59, 59}));
  // The format must match the whole text, so both a missing time and a trailing space fail.
  // Well-formed but impossible values, such as 29 February 2023 or hour 24, fail as well.
  for (const char* bad : {"2023.02.29 00:00:00", "2024.13.01 00:00:00", "2024.01.02 24:00:00", "2024.01.02",
                          "2024.01.02 10:00:00 ", "2024-01-02 10:00:00", "", "2024.01.02 10:60:00"})
    EXPECT_EQ(parse_civil(bad, dots), std::nullopt) << bad;
  // Fields that the format does not mention are zero.
  EXPECT_EQ(parse_civil("2024.01.02", "%Y.%m.%d"), (CivilTime{2024, 1, 2, 0, 0, 0}));
}

TEST(Times, CalendarArithmetic) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // 30 years of 365 days, 7 leap days and the 60 days of January and February 2000 make 11017.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(civil_to_unix(CivilTime{2025, 1, 5, 9, 30, 12}), kT);
  // The round trip covers both sides of the epoch; 951782400 is 2000-02-29, a leap day in a
  // century year.
  for (std::int64_t s : {kT, std::int64_t{0}, std::int64_t{-1}, std::int64_t{-86401}, std::int64_t{951782400}})
    EXPECT_EQ(civil_to_unix(unix_to_civil(s)), s) << s;
  EXPECT_EQ(unix_to_civil(-1), (CivilTime{1969, 12, 31, 23, 59, 59}));
  EXPECT_EQ(weekday_monday0(2024, 1, 1), 0);
  EXPECT_EQ(weekday_monday0(1970, 1, 1), 3);
  EXPECT_EQ(weekday_monday0(2025, 1, 5), 6);
  // Four days before the epoch, a Thursday (3): (-4 + 3) % 7 is -1 in C++, but the answer must
  // stay within 0 to 6.
  EXPECT_EQ(weekday_monday0(1969, 12, 28), 6);
  EXPECT_EQ(days_in_month(2024, 2), 29);
  EXPECT_EQ(days_in_month(1900, 2), 28);
  EXPECT_EQ(days_in_month(2000, 2), 29);
  EXPECT_EQ(days_in_month(2023, 12), 31);
}

TEST(Times, DashedDatesTakeTheTerminalsDottedForm) {
  // The rewrite needs the full ten-character date, followed by nothing, a space or a capital T.
  // The T becomes a space even when no time follows, which leaves the trailing space in
  // "2025.06.01 ".
  const std::pair<const char*, const char*> cases[] = {
      {"2025-06-01", "2025.06.01"},
      {"2025-06-01 10:00:00", "2025.06.01 10:00:00"},
      {"2025-06-01T10:00:00", "2025.06.01 10:00:00"},
      {"2025-06-01T10:00", "2025.06.01 10:00"},
      {"2025-06-01T", "2025.06.01 "},
      // Anything else is left as it is.
      {"2025.06.01", "2025.06.01"},
      {"2025.06", "2025.06"},
      {"2025-06", "2025-06"},
      {"2025-6-01", "2025-6-01"},
      {"2025-06-1", "2025-06-1"},
      {"2025-06-01x", "2025-06-01x"},
      {"2025-06-01t10:00", "2025-06-01t10:00"},
      {"25-06-2025", "25-06-2025"},
      {"2025/06/01", "2025/06/01"},
      {"", ""},
      {"x", "x"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(as_tester_date(text), expected) << text;
}

}  // namespace
}  // namespace pellonex
