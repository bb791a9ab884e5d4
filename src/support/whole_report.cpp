#include "support/whole_report.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"

#include <array>
#include <cstdint>
#include <optional>

namespace pellonex {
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

// Bytes read from the start of a report to tell its encoding: a UTF-16 mark
// takes two. UTF-8 reads the same from its end with or without its mark.
constexpr std::uint64_t kMark = 2;
// Bytes read from its end: the closing tag and any white space after it.
constexpr std::uint64_t kTail = 256;

}  // namespace

bool ends_like_a_whole_report(std::string_view bytes) {
  const TextEncoding encoding = bom_encoding(bytes);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (encoding != TextEncoding::utf16le && encoding != TextEncoding::utf16be)
    return ends_with_closing_tag(bytes.size(), [&](size_t i) { return char32_t(b[i]); });
  // Half a code unit at the end is a write still going on.
  if (bytes.size() % 2 != 0) return false;
  const bool le = encoding == TextEncoding::utf16le;
  const unsigned char* units = b + kMark;
  return ends_with_closing_tag((bytes.size() - kMark) / 2, [&](size_t i) {
    const unsigned char first = units[2 * i], second = units[2 * i + 1];
    return le ? char32_t(first | (second << 8)) : char32_t((first << 8) | second);
  });
}

bool report_text_is_whole(const FileText& report) {
  if (!report.utf16()) return ends_like_a_whole_report(report.text.view());
  if (report.size % 2 != 0) return false;
  // The closing tag and white space are ASCII, the same in the UTF-8 the
  // text was decoded to.
  const std::string_view text = report.text.view();
  return ends_with_closing_tag(text.size(), [&](size_t i) { return char32_t(static_cast<unsigned char>(text[i])); });
}

bool report_file_is_whole(const std::string& path) {
  // Only the byte-order mark and the last bytes are read, so nothing is held
  // that the terminal could cut short while it writes. The tail starts at an
  // even offset, so UTF-16 units stay whole.
  try {
    std::optional<std::uint64_t> size = file_size(path);
    if (!size) return false;
    if (*size <= kMark + kTail) return ends_like_a_whole_report(read_file_range(path, 0, *size));
    const std::uint64_t from = (*size - kTail) & ~std::uint64_t{1};
    return ends_like_a_whole_report(read_file_range(path, 0, kMark) + read_file_range(path, from, *size - from));
  } catch (const Error&) {
    return false;
  }
}

}  // namespace pellonex
