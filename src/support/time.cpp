/*
 * Turns system times into UTC text, parses and checks civil date-times, and converts them to and
 * from Unix seconds with whole-number calendar arithmetic. The text forms floor to the second
 * first and take the fraction from subsec_nanos, so both halves agree before 1970 too. The
 * calendar conversions count years from March, which puts the leap day at the end of a year.
 */
#include "support/time.h"

#include <fmt/format.h>

namespace pellonex {
namespace {

std::tm to_tm_utc(SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

// A result that does not fit in 256 bytes with its terminator makes strftime return 0, so the text
// comes back empty.
std::string strftime_text(const std::tm& tm, const char* format) {
  char buf[256];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// Nanoseconds within the second (non-negative).
long subsec_nanos(SystemTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long r = static_cast<long>(ns % 1000000000);
  return r < 0 ? r + 1000000000 : r;
}

// The cast truncates toward zero, which is too late before 1970: -0.25 s casts to 0 and is moved
// to -1, matching the 750000000 ns that subsec_nanos gives.
SystemTime floor_seconds(SystemTime t) {
  return std::chrono::time_point_cast<std::chrono::seconds>(t) > t
             ? std::chrono::time_point_cast<std::chrono::seconds>(t) - std::chrono::seconds(1)
             : std::chrono::time_point_cast<std::chrono::seconds>(t);
}

}  // namespace

std::string format_utc(SystemTime t, const char* format) { return strftime_text(to_tm_utc(floor_seconds(t)), format); }

std::string rfc3339_utc(SystemTime t) {
  std::string out = format_utc(t, "%Y-%m-%dT%H:%M:%S");
  long ns = subsec_nanos(t);
  if (ns != 0) {
    // The coarsest unit without a remainder sets the width, leading zeros kept: 5000000 ns gives
    // ".005" and 345678000 ns gives ".345678".
    if (ns % 1000000 == 0)
      out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0)
      out += fmt::format(".{:06}", ns / 1000);
    else
      out += fmt::format(".{:09}", ns);
  }
  out += "+00:00";
  return out;
}

// The fraction has six digits even when it is zero; finer digits are cut, not rounded.
std::string rfc3339_micros_z(SystemTime t) {
  return format_utc(t, "%Y-%m-%dT%H:%M:%S") + fmt::format(".{:06}Z", subsec_nanos(t) / 1000);
}

// Fields the format does not name keep their 1970-01-01 00:00:00 defaults.
std::optional<CivilTime> parse_civil(std::string_view text, std::string_view format) {
  CivilTime t;
  size_t i = 0;
  // Takes digits greedily up to max_digits, so unseparated fields need zero padding: with
  // "%Y%m%d", "2025611" reads month 61 and is refused.
  auto read_num = [&](int min_digits, int max_digits, int& out) {
    int n = 0, v = 0;
    while (n < max_digits && i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + (text[i] - '0');
      ++i, ++n;
    }
    if (n < min_digits) return false;
    out = v;
    return true;
  };
  for (size_t f = 0; f < format.size(); ++f) {
    if (format[f] == '%' && f + 1 < format.size()) {
      char spec = format[++f];
      bool ok = false;
      switch (spec) {
        case 'Y': ok = read_num(4, 4, t.year); break;
        case 'm': ok = read_num(1, 2, t.month); break;
        case 'd': ok = read_num(1, 2, t.day); break;
        case 'H': ok = read_num(1, 2, t.hour); break;
        case 'M': ok = read_num(1, 2, t.minute); break;
        case 'S': ok = read_num(1, 2, t.second); break;
        default: return std::nullopt;
      }
      if (!ok) return std::nullopt;
    } else {
      if (i >= text.size() || text[i] != format[f]) return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  // The month is tested before days_in_month uses it as an index. Second 60, a leap second,
  // passes.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) || t.hour > 23 ||
      t.minute > 59 || t.second > 60)
    return std::nullopt;
  return t;
}

std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  // Subtracting 399 makes the division floor for negative years: -1 falls in era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t civil_to_unix(const CivilTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

CivilTime unix_to_civil(std::int64_t s) {
  // Floors before 1970: -1 gives day -1 and rem 86399, which ends up as 1969-12-31 23:59:59.
  std::int64_t z = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  std::int64_t rem = s - z * 86400;
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing, so the last day of a leap year stays in its own year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  CivilTime t;
  t.year = static_cast<int>(y + (m <= 2));
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem % 3600 / 60);
  t.second = static_cast<int>(rem % 60);
  return t;
}

int weekday_monday0(int y, int m, int d) {
  std::int64_t days = days_from_civil(y, m, d);  // 1970-01-01 was a Thursday (3)
  // Adding 7 keeps the sum non-negative: day -1 gives (-1 + 7 + 3) % 7 = 2, a Wednesday.
  return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

// m must be 1 to 12, as it indexes the table directly.
int days_in_month(int y, int m) {
  static const int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2) return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : 28;
  return dm[m - 1];
}

std::string as_tester_date(std::string_view text) {
  std::string out(text);
  // The length test comes first, so the fixed indexes up to 9 exist.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return out;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return out;
  if (text.size() > 10 && text[10] != ' ' && text[10] != 'T') return out;
  out[4] = out[7] = '.';
  if (out.size() > 10) out[10] = ' ';
  return out;
}

}  // namespace pellonex
