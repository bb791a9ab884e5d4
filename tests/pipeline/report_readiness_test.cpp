// When the pipeline takes a tester report that the terminal may still be
// writing: only with its closing tag at its end; without one it waits while a
// terminal runs, and gives the report up once none has run for two polls.
#include "pipeline/report_readiness.h"

#include "support/fs.h"
#include "support/text.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace pellonex::pipeline {
namespace {

using testing::ScratchDir;

std::string utf16le(std::string_view utf8) { return "\xFF\xFE" + utf8_to_utf16le(utf8); }

std::string utf16be(std::string_view utf8) {
  std::string le = utf8_to_utf16le(utf8);
  for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
  return "\xFE\xFF" + le;
}

TEST(ReportReadiness, TheClosingTagAtTheEndMarksAWholeReport) {
  struct Case {
    std::string bytes;
    bool whole;
    const char* what;
  };
  const std::string html = "<html><body><table><tr><td>1</td></tr></table></body></html>";
  const std::string xml = "<?xml version=\"1.0\"?>\r\n<Workbook><Worksheet></Worksheet></Workbook>";
  const Case cases[] = {
      {html, true, "HTML as UTF-8"},
      {html + "\r\n \t\n", true, "white space after the tag"},
      {"\xEF\xBB\xBF" + html, true, "UTF-8 with its mark"},
      {"<HTML></HTML>", true, "tag in capitals"},
      {xml + "\r\n", true, "spreadsheet"},
      {utf16le(html + "\r\n"), true, "UTF-16LE with its mark"},
      {utf16be(xml), true, "UTF-16BE with its mark"},
      {html.substr(0, html.size() - 1), false, "cut inside the tag"},
      {html.substr(0, 40), false, "cut inside the table"},
      {utf16le(html).substr(0, utf16le(html).size() - 1), false, "half a UTF-16 unit"},
      {utf16le(html.substr(0, 30)), false, "UTF-16LE cut short"},
      {utf16le(html) + utf8_to_utf16le("<tr>"), false, "more after the tag"},
      {xml + "<Row>", false, "spreadsheet still going"},
      {"", false, "empty"},
      {"</html", false, "tag not closed"},
  };
  // The report read whole for its text, as a run reads the one it takes,
  // gets the same verdict as its bytes.
  ScratchDir dir;
  const std::string path = dir / "report.htm";
  for (const Case& c : cases) {
    EXPECT_EQ(ends_like_a_whole_report(c.bytes), c.whole) << c.what;
    write_file(path, c.bytes);
    EXPECT_EQ(report_text_is_whole(read_file_text(path, Utf16Mark::kept)), c.whole) << c.what << ", read whole";
  }
}

TEST(ReportReadiness, AReportWithoutItsTagIsWaitedForAndGivenUpOnlyWithNoTerminalTwoPollsInARow) {
  using Verdict = ReportWatch::Verdict;
  struct Poll {
    std::string appended;  // written to the report before this poll
    bool terminal_running;
    Verdict verdict;
  };
  struct Case {
    const char* what;
    std::vector<Poll> polls;
  };
  const Case cases[] = {
      {"a pause in the writing holds the size still, and is waited for",
       {{"<html><body><table>", true, Verdict::wait},
        {"", true, Verdict::wait},
        {"", true, Verdict::wait},
        {"</table></body></html>\r\n", true, Verdict::take}}},
      {"a report created empty is waited for",
       {{"", true, Verdict::wait}, {"", true, Verdict::wait}, {"<html></html>", true, Verdict::take}}},
      {"no terminal: given up on the second poll",
       {{"<html><body>", false, Verdict::wait}, {"", false, Verdict::incomplete}}},
      {"no terminal, still growing: given up all the same",
       {{"<html>", false, Verdict::wait}, {"<body>", false, Verdict::incomplete}}},
      {"a terminal seen between two idle polls starts the count again",
       {{"<html>", false, Verdict::wait},
        {"", true, Verdict::wait},
        {"", false, Verdict::wait},
        {"", false, Verdict::incomplete}}},
      {"finished after the terminal went", {{"<html>", false, Verdict::wait}, {"</html>", false, Verdict::take}}},
      {"whole at the first look", {{"<html></html>", false, Verdict::take}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.write("r.htm", "");
    ReportWatch watch;
    for (const Poll& p : c.polls) {
      append_file(path, p.appended);
      EXPECT_EQ(watch.look(path, [&] { return p.terminal_running; }), p.verdict) << read_file(path);
    }
  }
}

TEST(ReportReadiness, TheIdleCountBelongsToOneReport) {
  using Verdict = ReportWatch::Verdict;
  ScratchDir dir;
  const std::string a = dir.write("a.htm", "<html>"), b = dir.write("b.htm", "<html>");
  ReportWatch watch;
  auto none = [] { return false; };
  EXPECT_EQ(watch.look(a, none), Verdict::wait);
  EXPECT_EQ(watch.look(b, none), Verdict::wait);  // another file starts afresh
  EXPECT_EQ(watch.look(b, none), Verdict::incomplete);
  // A file that cannot be read is never taken.
  ReportWatch missing;
  EXPECT_EQ(missing.look(dir / "missing.htm", [] { return true; }), Verdict::wait);
  // Whether a terminal runs is asked only of a report that is not whole.
  ReportWatch whole;
  EXPECT_EQ(whole.look(dir.write("whole.htm", utf16le("<html></html>\r\n")),
                       []() -> bool { throw std::logic_error("asked of a whole report"); }),
            Verdict::take);
}

TEST(ReportReadiness, ALargeReportIsJudgedByItsMarkAndItsLastBytes) {
  // Far longer than the part of the file a look reads, with text of an odd
  // number of bytes before the tag so that a tail that began inside a
  // UTF-16 unit would misread every unit after it.
  std::string rows;
  for (int i = 0; i < 5000; ++i) rows += "<tr><td>" + std::to_string(i) + "</td><td>é</td></tr>\r\n";
  const std::string html = "<html><body><table>" + rows + "x</table></body></html>\r\n";
  struct Case {
    std::string bytes;
    bool whole;
    const char* what;
  };
  const std::string le = utf16le(html), be = utf16be(html);
  const Case cases[] = {
      {html, true, "UTF-8"},
      {le, true, "UTF-16LE"},
      {be, true, "UTF-16BE"},
      {html.substr(0, html.size() - 10), false, "UTF-8 cut inside the tag"},
      {le.substr(0, le.size() - 1), false, "UTF-16LE with half a unit"},
      {be.substr(0, be.size() - 20), false, "UTF-16BE cut inside the tag"},
      {le.substr(0, le.size() / 2), false, "UTF-16LE cut in the table"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(report_file_is_whole(dir.write("large.htm", c.bytes)), c.whole) << c.what;
  }
}

TEST(ReportReadiness, RealTesterFilesEndWithTheirClosingTag) {
  bool any = false;
  for (const char* name : {"report-14-deals.html", "report-290-deals.html", "optimization-39-passes.xml"}) {
    const auto bytes = try_read_file(std::string(PELLONEX_REAL_FIXTURES_DIR) + "/" + name);
    if (!bytes) continue;
    any = true;
    EXPECT_TRUE(ends_like_a_whole_report(*bytes)) << name;
    // The same file as a poll could meet it while it is written.
    EXPECT_FALSE(ends_like_a_whole_report(bytes->substr(0, bytes->size() / 2 * 2 - 2 * 200))) << name;
  }
  if (!any) GTEST_SKIP() << "real tester files not present in " << PELLONEX_REAL_FIXTURES_DIR;
}

}  // namespace
}  // namespace pellonex::pipeline
