// The error search reads each log a piece at a time and gives what a search
// of each log read whole gives, wherever the pieces' boundaries fall: inside
// a UTF-8 sequence, a UTF-16 unit or surrogate pair, a keyword, between a
// carriage return and its line feed; and a log that turns out not to be
// text after max_errors is reached still gives nothing.
#include "diagnostics/file_facts.h"
#include "diagnostics/terminal_logs.h"
#include "support/fs.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/text.h"
#include "test_support/scratch_dir.h"
#include "test_support/utf16_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace pellonex::diagnostics {
namespace {

using testing::ScratchDir;
using testing::unit;
using testing::utf16;

// The test checks search_terminal_errors against whole_file_search, a plain reference that holds
// each log in memory. A table of named cases gives the files to put in a scratch "logs" folder;
// for each case and each max_errors the reference runs once, and the search under test then runs
// at every piece size. Results are compared as compact JSON, so the order of the errors, their
// line numbers and their text all count. The order of the keywords matters too: it is the order in
// which matches on one line are reported.
constexpr std::array<std::string_view, 9> kKeywords = {
    "error", "failed", "crash", "exception", "access violation", "out of memory", "cannot", "unable to", "terminated",
};

// The search as a reading of each whole log does it: the log decoded by its
// mark, split into lines, every line tested.
ErrorSearch whole_file_search(const std::string& terminal_dir, std::uint64_t max_errors) {
  ErrorSearch search;
  search.hours_back = 24;
  search.max_errors = max_errors;
  const auto cutoff = hours_before_now(24);
  // The limit is tested only after a match is added or a directory entry is done, not before the
  // first. So with max_errors 0 a match in the first entry is still returned, and without one the
  // search ends after that entry, even when the entry is not a log.
  auto full = [&] { return search.errors.size() >= max_errors; };
  for (const DirEntry& e : list_dir_or_empty(path_join(terminal_dir, "logs"))) {
    if (path_extension(e.name) == std::optional<std::string>("log")) {
      const auto meta = entry_meta(e.path);
      // The whole text is decoded before any line is tested, so a bad byte at the very end of a
      // log discards its earlier matches as well.
      const auto text = meta && is_recent(meta->modified, cutoff) ? try_read_text_file(e.path) : std::nullopt;
      if (text) {
        std::uint64_t number = 0;
        for (std::string_view line : lines(*text)) {
          ++number;
          const std::string lower = to_lower(line);
          for (std::string_view keyword : kKeywords) {
            if (!contains(lower, keyword)) continue;
            // A line adds one entry for each keyword it holds, all with the same number. "Error:
            // order failed, cannot retry, unable to go on: terminated" gives five, and a
            // max_errors of 3 cuts the line off after "cannot". The text keeps its own case; only
            // the copy searched is lower-cased.
            search.errors.push_back({std::string(trim(line)), utf8_lossy(e.name), number, std::string(keyword)});
            if (full()) return search;
          }
        }
      }
    }
    if (full()) break;
  }
  return search;
}

using Logs = std::vector<std::pair<std::string, std::string>>;  // file name, bytes

TEST(ErrorSearch, InPiecesAsAWholeFileSearchGivesItAtEveryPieceSize) {
  const std::string kPair = "\xF0\x9D\x84\x9E";  // U+1D11E, a surrogate pair in UTF-16
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"no errors", "all good\nstill good\n"},
      {"lines ended by CRLF", "start\r\nOrder failed\r\n  Error: no money  \r\nend\r\n"},
      {"a last line without its line feed", "one\nERROR two\nthree crash"},
      {"a carriage return that ends no line", "error\rstill one line\r\ncannot\r"},
      {"several keywords on one line", "Error: order failed, cannot retry, unable to go on: terminated\nexception\n"},
      {"every keyword", "Error\nFailed\nCrash\nException\nAccess Violation\nOut Of Memory\nCannot\nUnable To\nTerminated\n"},
      {"characters of every length", "caf\xC3\xA9 ERROR \xE2\x82\xAC\n" + kPair + " failed\r\n\xE2\x82\xAC crash\n"},
      {"letters that lower-case to more", "FA\xC4\xB0LED \xC4\xB0\n\xCE\xA3RROR error\xCE\xA3\n"},
      {"white space trimmed", " \t\xE3\x80\x80" "crash\xC2\xA0\t \r\n\n\n  \n"},
      {"a long line among short ones",
       "a\n" + std::string(40, 'x') + "\xC3\xA9" + "access violation" + std::string(30, 'y') + "out of memory\nb error\n"},
      {"empty", ""},
      {"line feeds only", "\n\n\n"},
  };
  std::vector<std::pair<std::string, Logs>> cases;
  for (const auto& [name, text] : texts) {
    cases.push_back({std::string(name), {{"a.log", text}}});
    cases.push_back({std::string(name) + " with a mark", {{"a.log", "\xEF\xBB\xBF" + text}}});
    for (bool le : {true, false})
      cases.push_back({std::string(name) + (le ? " in UTF-16LE" : " in UTF-16BE"), {{"a.log", utf16(text, le)}}});
    // With a second log the limit has to carry over from file to file: b.log alone adds "cannot",
    // then "error" and "failed". The "error" in c.txt must never show, because its extension is
    // not "log".
    cases.push_back({std::string(name) + " beside another log",
                     {{"a.log", text}, {"b.log", "cannot open\nfailed twice: error\n"}, {"c.txt", "error\n"}}});
  }
  // Not text: nothing counts, matches before the bad byte or after max_errors
  // was reached included.
  const std::vector<std::pair<const char*, std::string>> not_text = {
      {"a bad byte after the errors", "error 1\nfailed 2\ncrash 3\nerror 4\nlast\n\xFF"},
      {"a bad byte between the errors", "error 1\nbad \xFF failed\nerror 3\n"},
      {"a bad byte first", "\xFF\nerror\n"},
      {"a sequence cut at the end", "error 1\nerror 2\n\xE2\x82"},
      {"an ill-formed sequence", "error 1\n\xE2\x82" "A error\nerror 3\n"},
      {"a surrogate written as UTF-8", "error\n\xED\xA0\x80\nerror\n"},
      {"one byte of a mark", "\xFF"},
  };
  for (const auto& [name, bytes] : not_text) {
    cases.push_back({std::string(name), {{"a.log", bytes}}});
    cases.push_back({std::string(name) + " with a mark", {{"a.log", "\xEF\xBB\xBF" + bytes}}});
    // Matches dropped with a.log must not use up the limit. With max_errors 2 both errors of b.log
    // are still expected.
    cases.push_back({std::string(name) + " beside another log", {{"a.log", bytes}, {"b.log", "error in b\ncrash in b\n"}}});
  }
  for (bool le : {true, false}) {
    const std::string order = le ? " (LE)" : " (BE)";
    const std::string mark = le ? "\xFF\xFE" : "\xFE\xFF";
    // utf16 puts a mark first, so substr(2) leaves bare units that can be joined behind a single
    // mark.
    const std::string lf = unit('\n', le), e = utf16("error", le).substr(2);
    cases.push_back({"an odd last byte" + order, {{"a.log", mark + e + lf + e + "x"}}});
    cases.push_back({"an odd byte after the last line feed" + order, {{"a.log", mark + e + lf + "x"}}});
    cases.push_back({"a high surrogate before a line feed" + order, {{"a.log", mark + e + unit(0xD834, le) + lf + e + lf}}});
    cases.push_back({"a low surrogate alone" + order, {{"a.log", mark + unit(0xDD1E, le) + e + lf}}});
    // None of these three units is a line feed, yet each has a 0x0A byte: 0x0A0D is 0D 0A in
    // little-endian order, which looks like a CRLF byte by byte. A search that splits on bytes
    // instead of units would count extra lines here.
    cases.push_back({"units with a 0x0A byte" + order,
                     {{"a.log", mark + e + unit(0x0A0D, le) + unit(0x0D0A, le) + e + lf + unit(0x010A, le) + e}}});
  }

  std::vector<size_t> pieces;
  for (size_t piece = 1; piece <= 18; ++piece) pieces.push_back(piece);
  // Pieces of one byte put a boundary between every two bytes, and 18 is already longer than the
  // longest keyword, "access violation" with 16. The last size, 1 MiB, takes each of these logs in
  // one piece.
  pieces.insert(pieces.end(), {31, 64, size_t{1} << 20});
  for (const auto& [name, logs] : cases) {
    ScratchDir scratch;
    create_dir_all(scratch / "logs");
    // The files are written just before the search, so they fall within the 24 hours that both
    // searches look back.
    for (const auto& [file, bytes] : logs) write_file(scratch / ("logs/" + file), bytes);
    for (std::uint64_t max_errors : {0, 1, 2, 3, 5, 100}) {
      const std::string expected = dump_compact(to_json(whole_file_search(scratch.path(), max_errors)));
      for (size_t piece : pieces)
        ASSERT_EQ(dump_compact(to_json(search_terminal_errors(scratch.path(), 24, max_errors, piece))), expected)
            << name << ", max_errors " << max_errors << ", pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace pellonex::diagnostics
