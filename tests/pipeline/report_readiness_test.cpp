// When the pipeline takes a tester report that the terminal may still be
// writing: a closing tag at its end, or a size that held still for a poll.
#include "pipeline/report_readiness.h"

#include "support/fs.h"
#include "support/text.h"
#include "test_support/scratch_dir.h"

#include <gtest/gtest.h>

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
  for (const Case& c : cases) EXPECT_EQ(ends_like_a_whole_report(c.bytes), c.whole) << c.what;
}

TEST(ReportReadiness, AReportWithoutItsTagIsTakenOnceItsSizeHeldForAPoll) {
  ScratchDir dir;
  const std::string path = dir.write("r.htm", "<html><body><table><tr>");
  ReportWatch watch;
  EXPECT_FALSE(watch.ready(path));  // first look: nothing to compare with
  append_file(path, "<td>1</td></tr>");
  EXPECT_FALSE(watch.ready(path));  // grew since the last poll
  EXPECT_TRUE(watch.ready(path));   // held still for a poll

  // Another file starts afresh; a missing file is never ready.
  const std::string other = dir.write("other.htm", "<html>");
  EXPECT_FALSE(watch.ready(other));
  EXPECT_FALSE(watch.ready(dir / "missing.htm"));
  EXPECT_FALSE(watch.ready(dir / "missing.htm"));

  // A whole report is ready at the first look.
  ReportWatch fresh;
  EXPECT_TRUE(fresh.ready(dir.write("whole.htm", utf16le("<html></html>\r\n"))));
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
    ReportWatch first_look;
    EXPECT_EQ(first_look.ready(dir.write("large.htm", c.bytes)), c.whole) << c.what;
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
