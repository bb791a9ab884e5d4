// The last lines of a log read from its end in pieces give what a reading of
// the whole file gives, wherever the pieces' boundaries fall: inside a
// UTF-8 sequence, a UTF-16 unit or surrogate pair, between a carriage return
// and its line feed, at the mark.
#include "support/error.h"
#include "support/fs.h"
#include "support/last_lines.h"
#include "support/log_pieces.h"
#include "support/text.h"
#include "test_support/scratch_dir.h"
#include "test_support/utf16_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace pellonex {
namespace {

using testing::ScratchDir;
using testing::unit;
using testing::utf16;

// The answer of a whole-file reading: the text as the file decodes, split
// into lines, filtered, cut to its last `count` lines.
struct Answer {
  std::string error;                          // the read's error, if it failed
  std::optional<std::uint64_t> total;         // none: the file has no text
  std::vector<std::string> lines;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
  out << "error '" << a.error << "' total " << (a.total ? std::to_string(*a.total) : "none") << " lines";
  for (const std::string& line : a.lines) out << " [" << line << "]";
  return out;
}

Answer whole_file_answer(const std::string& path, LogText mode, std::uint64_t count,
                         const std::optional<std::string>& filter) {
  Answer answer;
  std::optional<std::string> text;
  try {
    text = mode == LogText::utf8 ? read_utf8_file(path) : decode_text_with_bom(read_file(path));
  } catch (const Error& e) {
    answer.error = e.what();
    return answer;
  }
  if (!text) return answer;
  std::vector<std::string_view> all = lines(*text);
  answer.total = all.size();
  if (filter) std::erase_if(all, [&](std::string_view line) { return !contains(to_lower(line), *filter); });
  const size_t first = all.size() > count ? all.size() - count : 0;
  answer.lines.assign(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
  return answer;
}

Answer piece_answer(const std::string& path, LogText mode, std::uint64_t count,
                    const std::optional<std::string>& filter, size_t piece) {
  Answer answer;
  LastLinesRequest request;
  request.count = count;
  request.lower_filter = filter;
  request.piece = piece;
  try {
    if (auto tail = read_last_lines(path, mode, request)) {
      answer.total = tail->total_lines;
      answer.lines = std::move(tail->lines);
    }
  } catch (const Error& e) {
    answer.error = e.what();
  }
  return answer;
}

// Logs named for what they hold, in UTF-8 and UTF-16 with their edges.
std::vector<std::pair<std::string, std::string>> crafted_logs() {
  const std::string kPair = "\xF0\x9D\x84\x9E";  // U+1D11E, a surrogate pair in UTF-16
  const std::vector<std::pair<const char*, std::string>> utf8_texts = {
      {"empty", ""},
      {"one line feed", "\n"},
      {"two line feeds", "\n\n"},
      {"a line without its line feed", "a"},
      {"lines ended by CRLF", "one\r\ntwo\r\nthree\r\n"},
      {"a last line without its line feed", "one\r\ntwo\nthree"},
      {"a carriage return that ends no line", "one\rtwo\r\nthree\r"},
      {"carriage returns alone and doubled", "\r\n\r\r\n\r"},
      {"characters of every length", "caf\xC3\xA9 \xE2\x82\xAC\n" + kPair + "x\r\n\xE2\x82\xACnd\n"},
      {"capital and final sigma", "\xCE\xA3\xCE\x91\xCE\xA3 word\nSIGMA \xCE\xA3\n"},
      {"a mark", "\xEF\xBB\xBFmarked\r\nsecond\n"},
      {"a mark alone", "\xEF\xBB\xBF"},
      {"a long line among short ones", "a\n" + std::string(40, 'x') + "\xC3\xA9" + std::string(30, 'y') + "\nb\n"},
      {"an ill-formed sequence in the middle", "good\nbad \xE2\x82\nA\nlast\n"},
      {"a sequence cut at the end", "good\n\xF0\x9F"},
      {"a byte that starts nothing", "a\n\xFF\nb\n"},
      {"a surrogate written as UTF-8", "a\n\xED\xA0\x80\n"},
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [name, text] : utf8_texts) {
    files.emplace_back(std::string(name), text);
    if (is_valid_utf8(text) && text.rfind("\xEF\xBB\xBF", 0) != 0)
      for (bool le : {true, false}) files.emplace_back(std::string(name) + (le ? " in UTF-16LE" : " in UTF-16BE"), utf16(text, le));
  }
  for (bool le : {true, false}) {
    const std::string order = le ? " (LE)" : " (BE)";
    const std::string mark = le ? "\xFF\xFE" : "\xFE\xFF";
    const std::string lf = unit('\n', le), a = unit('a', le);
    files.emplace_back("a mark alone" + order, mark);
    files.emplace_back("an odd last byte" + order, mark + a + lf + a + "x");
    files.emplace_back("an odd byte after the last line feed" + order, mark + a + lf + "x");
    files.emplace_back("an odd byte after a mark" + order, mark + "x");
    files.emplace_back("a high surrogate before a line feed" + order, mark + a + unit(0xD834, le) + lf + a + lf);
    files.emplace_back("a high surrogate last, then an odd byte" + order, mark + a + lf + unit(0xD834, le) + "x");
    files.emplace_back("a low surrogate alone" + order, mark + unit(0xDD1E, le) + a + lf);
    // Units holding a 0x0A byte that are no line feed.
    files.emplace_back("units with a 0x0A byte" + order,
                       mark + unit(0x0A0D, le) + unit(0x0D0A, le) + lf + unit(0x010A, le) + unit(0x0A01, le) + lf +
                           unit('\r', le) + lf);
  }
  files.emplace_back("one byte of a mark", "\xFF");
  return files;
}

std::vector<size_t> piece_sizes() {
  std::vector<size_t> pieces;
  for (size_t piece = 1; piece <= 18; ++piece) pieces.push_back(piece);
  pieces.insert(pieces.end(), {31, 64, size_t{1} << 20});
  return pieces;
}

TEST(LastLines, AsAWholeFileReadingGivesThemAtEveryPieceSize) {
  ScratchDir scratch;
  const std::vector<std::optional<std::string>> filters = {std::nullopt, "", "a", "\xC3\xA9", "\xCF\x83", "\xCF\x82"};
  const std::vector<size_t> pieces = piece_sizes();
  for (const auto& [name, bytes] : crafted_logs()) {
    const std::string path = scratch / "log.log";
    write_file(path, bytes);
    for (LogText mode : {LogText::utf8, LogText::by_mark})
      for (std::uint64_t count : {0, 1, 2, 3, 100})
        for (const auto& filter : filters) {
          const Answer expected = whole_file_answer(path, mode, count, filter);
          for (size_t piece : pieces)
            ASSERT_EQ(piece_answer(path, mode, count, filter, piece), expected)
                << name << (mode == LogText::utf8 ? ", as UTF-8" : ", by its mark") << ", " << count << " lines"
                << (filter ? ", filter '" + *filter + "'" : "") << ", pieces of " << piece;
        }
  }
}

// The lines of a log taken from its start, as many as are wanted, are the
// whole text's first lines, and whether the log is text is told of the
// whole file however few lines were taken.
TEST(LogPieces, LinesFromTheStartAsAWholeFileReadingGivesThem) {
  ScratchDir scratch;
  const std::vector<size_t> pieces = piece_sizes();
  for (const auto& [name, bytes] : crafted_logs()) {
    const std::string path = scratch / "log.log";
    write_file(path, bytes);
    for (LogText mode : {LogText::utf8, LogText::by_mark}) {
      const auto text = mode == LogText::utf8 ? (is_valid_utf8(bytes) ? std::optional(bytes) : std::nullopt)
                                              : decode_text_with_bom(bytes);
      const std::vector<std::string_view> all = text ? lines(*text) : std::vector<std::string_view>{};
      for (size_t wanted : {1, 2, 3, 1000}) {
        const std::vector<std::string> expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, all.size())));
        for (size_t piece : pieces) {
          std::vector<std::string> taken;
          bool valid = false;
          read_steadily(path, [&](const OpenFile& file) {
            valid = for_each_line(file, log_layout(file, mode), piece, [&](std::string_view line) {
              taken.emplace_back(line);
              return taken.size() < wanted;
            });
          });
          const std::string where = name + (mode == LogText::utf8 ? ", as UTF-8, " : ", by its mark, ") +
                                    std::to_string(wanted) + " lines wanted, pieces of " + std::to_string(piece);
          ASSERT_EQ(valid, text.has_value()) << where;
          if (valid) {
            ASSERT_EQ(taken, expected) << where;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace pellonex
