#include "pipeline/report_readiness.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"

#include <array>

namespace pellonex::pipeline {
namespace {

constexpr std::array<std::string_view, 2> kClosingTags = {"</html>", "</workbook>"};

bool is_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The text as code units from the end: `count` units, `unit(i)` the i-th.
// Only the last few units are ever looked at, so a report of any size costs
// the same.
template <typename Unit>
bool ends_with_closing_tag(size_t count, Unit unit) {
  size_t end = count;
  while (end > 0 && is_blank(unit(end - 1))) --end;
  for (std::string_view tag : kClosingTags) {
    if (end < tag.size()) continue;
    const size_t start = end - tag.size();
    bool same = true;
    for (size_t i = 0; i < tag.size() && same; ++i) same = ascii_lower(unit(start + i)) == char32_t(tag[i]);
    if (same) return true;
  }
  return false;
}

}  // namespace

bool ends_like_a_whole_report(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const bool le = bytes.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE;
  const bool be = bytes.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF;
  if (!le && !be) return ends_with_closing_tag(bytes.size(), [&](size_t i) { return char32_t(b[i]); });
  // Half a code unit at the end is a write still going on.
  if (bytes.size() % 2 != 0) return false;
  const unsigned char* units = b + 2;
  return ends_with_closing_tag((bytes.size() - 2) / 2, [&](size_t i) {
    const unsigned char first = units[2 * i], second = units[2 * i + 1];
    return le ? char32_t(first | (second << 8)) : char32_t((first << 8) | second);
  });
}

bool ReportWatch::ready(const std::string& path) {
  std::optional<std::uint64_t> size = file_size(path);
  if (!size) return false;
  const bool unchanged = path == path_ && size_ == size;
  path_ = path;
  size_ = size;
  if (unchanged) return true;
  // Only the byte-order mark and the last bytes are read, so a look costs
  // the same for a report of any size, and nothing is held that the
  // terminal could cut short while it writes. The tail starts at an even
  // offset, so UTF-16 units stay whole.
  constexpr std::uint64_t kMark = 2, kTail = 256;
  try {
    if (*size <= kMark + kTail) return ends_like_a_whole_report(read_file_range(path, 0, *size));
    const std::uint64_t from = (*size - kTail) & ~std::uint64_t{1};
    return ends_like_a_whole_report(read_file_range(path, 0, kMark) + read_file_range(path, from, *size - from));
  } catch (const Error&) {
    return false;
  }
}

}  // namespace pellonex::pipeline
