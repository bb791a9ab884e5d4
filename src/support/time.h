// UTC times and civil dates: strftime-style formatting, RFC 3339 text,
// calendar arithmetic and the tester's dotted date form.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace pellonex {

using SystemTime = std::chrono::system_clock::time_point;

// strftime-style formatting of a UTC time ("%Y%m%d_%H%M%S").
std::string format_utc(SystemTime t, const char* format);
// RFC 3339 UTC text with "+00:00" and none, 3, 6 or 9 sub-second digits, as
// many as the time needs ("2026-01-05T09:30:12.345+00:00").
std::string rfc3339_utc(SystemTime t);
// "2026-01-05T09:30:12.345678Z", the logger's form.
std::string rfc3339_micros_z(SystemTime t);

// A civil date-time without time zone.
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  auto operator<=>(const CivilTime&) const = default;
};

// Parses text against a strptime-like format of %Y %m %d %H %M %S and
// literal characters; the whole text must match.
std::optional<CivilTime> parse_civil(std::string_view text, std::string_view format);
// Seconds since 1970-01-01 00:00:00 of a civil time taken as UTC.
std::int64_t civil_to_unix(const CivilTime& t);
CivilTime unix_to_civil(std::int64_t seconds);
// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(int year, int month, int day);
// 0 = Monday ... 6 = Sunday.
int weekday_monday0(int year, int month, int day);
int days_in_month(int year, int month);

// A date argument in the form of the terminal's times, which write dates
// with dots ("2025.06.01 10:00:00"), so that it compares with them as text.
// A text that begins with a date written YYYY-MM-DD, alone or followed by a
// space or "T" and a time, gets dots in the date and a space before the
// time ("2025-06-01T10:00" gives "2025.06.01 10:00"); any other text, a
// dotted date or a month such as "2025.06" included, comes back unchanged.
std::string as_tester_date(std::string_view text);

}  // namespace pellonex
