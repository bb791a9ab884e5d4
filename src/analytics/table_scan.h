// Scanning the tables of tester reports: the element patterns of the deal
// tables matched directly instead of through the regex engine.
#pragma once

#include <cstring>
#include <optional>
#include <string_view>

namespace pellonex::analytics::detail {

// The deal tables are found by four element patterns:
//   HTML row   "<tr[^>]*>(.*?)</tr>"     HTML cell "<td[^>]*>(.*?)</td>"
//   XML row    "<Row[^>]*>(.*?)</Row>"   XML cell  "<Cell[^>]*>.*?<Data[^>]*>(.*?)</Data>.*?</Cell>"
// matched leftmost-first, iterated left to right without overlap. Real
// reports put each header cell on its own line, so the HTML row and cell
// bodies cross line ends; XML rows stand on one line ("." stops at "\n").
//
// A report of 100,000 deals has millions of cells, and one RE2 call per cell
// costs more than the whole time budget of an extraction, so these four are
// scanned by ElementScanner below, which finds exactly the matches and
// groups that RE2 finds for them (the tests hold the two side by side). The
// shape of the patterns is what makes a direct scan exact: "[^>]*>" can only
// end at the first ">" after the opening name, and each lazy ".*?" ends at
// the first occurrence of the literal after it; when any of those is
// missing, no later starting point can match either.

// The patterns as RE2 writes them (the tests check the scanners against them).
inline constexpr const char* kHtmlRowPattern = "<tr[^>]*>((?s:.*?))</tr>";
inline constexpr const char* kHtmlCellPattern = "<td[^>]*>((?s:.*?))</td>";
inline constexpr const char* kXmlRowPattern = "<Row[^>]*>(.*?)</Row>";
inline constexpr const char* kXmlCellPattern = "<Cell[^>]*>.*?<Data[^>]*>(.*?)</Data>.*?</Cell>";

// The first `needle` at or after `from`, npos when none. Cells are a few
// bytes apart, so a plain loop beats a library call per cell.
inline size_t find_literal(std::string_view text, std::string_view needle, size_t from) {
  const char* p = text.data();
  const size_t n = text.size(), m = needle.size();
  const char first = needle[0];
  for (size_t i = from; i + m <= n; ++i) {
    if (p[i] != first) continue;
    size_t k = 1;
    while (k < m && p[i + k] == needle[k]) ++k;
    if (k == m) return i;
  }
  return std::string_view::npos;
}

// The same for literals that are usually far away (the end of a row):
// memmem scans for the whole literal at once.
inline size_t find_far_literal(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
}

// One match of an element pattern: the whole match and its group.
struct Element {
  std::string_view match;
  std::string_view body;
};

// Successive matches of "<open[^>]*>(.*?)</close>" (with `dot_all`, "."
// crosses line ends; without it the body must not hold a "\n").
class ElementScanner {
 public:
  // `far`: matches are long (rows), so their ends are searched for in bulk.
  ElementScanner(std::string_view text, std::string_view open, std::string_view close, bool dot_all, bool far)
      : text_(text), open_(open), close_(close), dot_all_(dot_all), far_(far) {}

  std::optional<Element> next() {
    while (pos_ < text_.size()) {
      size_t start = find_literal(text_, open_, pos_);
      if (start == npos) break;
      size_t gt = text_.find('>', start + open_.size());
      if (gt == npos) break;
      size_t end = far_ ? find_far_literal(text_, close_, gt + 1) : find_literal(text_, close_, gt + 1);
      if (end == npos) break;
      if (!dot_all_) {
        // "." stops at a line feed: a body that crosses one cannot match
        // from this start; the next start is looked for after the break.
        if (text_.substr(gt + 1, end - gt - 1).find('\n') != npos) {
          pos_ = start + 1;
          continue;
        }
      }
      pos_ = end + close_.size();
      return Element{text_.substr(start, pos_ - start), text_.substr(gt + 1, end - gt - 1)};
    }
    pos_ = text_.size();
    return std::nullopt;
  }

 private:
  static constexpr size_t npos = std::string_view::npos;
  std::string_view text_, open_, close_;
  bool dot_all_;
  bool far_;
  size_t pos_ = 0;
};

// Successive matches of the XML cell pattern in one row's text (which holds
// no line feed, a row being one line).
class XmlCellScanner {
 public:
  explicit XmlCellScanner(std::string_view row) : row_(row) {}

  std::optional<Element> next() {
    static constexpr size_t npos = std::string_view::npos;
    size_t cell = find_literal(row_, "<Cell", pos_);
    size_t cell_gt = cell == npos ? npos : row_.find('>', cell + 5);
    size_t data = cell_gt == npos ? npos : find_literal(row_, "<Data", cell_gt + 1);
    size_t data_gt = data == npos ? npos : row_.find('>', data + 5);
    size_t data_end = data_gt == npos ? npos : find_literal(row_, "</Data>", data_gt + 1);
    size_t cell_end = data_end == npos ? npos : find_literal(row_, "</Cell>", data_end + 7);
    if (cell_end == npos) {
      pos_ = row_.size();
      return std::nullopt;
    }
    pos_ = cell_end + 7;
    return Element{row_.substr(cell, pos_ - cell), row_.substr(data_gt + 1, data_end - data_gt - 1)};
  }

 private:
  std::string_view row_;
  size_t pos_ = 0;
};

}  // namespace pellonex::analytics::detail
