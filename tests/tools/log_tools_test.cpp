// get_mt5_logs and search_mt5_errors over log folders built by the test,
// compared byte for byte with hand-written answers.
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"
#include "test_support/fake_commands.h"
#include "test_support/fake_prefix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace pellonex {
namespace {

using testing::call_tool;
using testing::FakePrefix;
using testing::make_dirs;
using testing::now_seconds;
using testing::put_file;
using testing::replace_all;
using testing::ScratchDir;
using testing::set_mtime;

// Builds a terminal folder under a scratch directory for each test, fills it with logs of chosen
// ages and calls the two tools in process. The expected answers are whole JSON strings, so key
// order and spacing count as well as the values.
class LogTools : public ::testing::Test {
 protected:
  // A log file in a folder below the terminal, modified `age` seconds ago.
  std::string add_log(const std::string& rel, std::string_view text, std::int64_t age = 60) {
    const std::string path = fake.add_file(rel, text);
    // The age has to be set by hand: get_mt5_logs picks a log by its modification time and
    // search_mt5_errors leaves out those older than its look back, while files written within one
    // test would be almost equally old.
    set_mtime(path, now_seconds() - age);
    return path;
  }
  std::string logs(const Json& args) const { return call_tool("get_mt5_logs", fake.config(), args).text; }
  std::string errors(const Json& args) const {
    const auto answer = call_tool("search_mt5_errors", fake.config(), args);
    EXPECT_FALSE(answer.is_error);
    return answer.text;
  }
  // @T@ is the terminal folder.
  std::string expand(const std::string& text) const { return replace_all(text, "@T@", fake.terminal_dir()); }
  // The names of a folder's entries in listing order.
  std::vector<std::string> listing(const std::string& rel) const {
    // Tests ask for this order instead of assuming one by name, because it settles ties between
    // equal times and which file a limited search reads first.
    std::vector<std::string> names;
    for (const DirEntry& e : list_dir(path_join(fake.terminal_dir(), rel))) names.push_back(e.name);
    return names;
  }

  ScratchDir scratch;
  // Built from scratch's path, so it must stay declared after scratch: members are initialized in
  // the order of their declaration.
  FakePrefix fake{scratch.path()};
};

TEST_F(LogTools, NewestLogOfTheChosenFolder) {
  // Three ages tell the choice apart: the .txt at 0 seconds is the newest file but lacks the .log
  // ending, so the log aged 60 seconds wins over the one aged 7200.
  add_log("logs/20240101.log", "old one\n", 7200);
  add_log("logs/20240102.log", "line 1\r\nline 2\r\nline 3\r\n", 60);
  add_log("logs/20240103.txt", "not a log\n", 0);
  make_dirs(fake.terminal_dir() + "/logs/folder.log");  // newest, but not a file
  add_log("Tester/logs/agent.log", "tester line\n");
  add_log("MetaEditor/logs/me.log", "editor line\n");

  // The CRLF endings are gone from the content, and the line end that closes the file does not
  // count as a fourth, empty line.
  EXPECT_EQ(logs(Json::object()),
            expand(R"({"content":["line 1","line 2","line 3"],"found":true,"lines_returned":3,"lines_total":3,)"
                   R"("log_path":"@T@/logs","log_type":"terminal"})"));
  EXPECT_EQ(logs({{"log_type", "tester"}}),
            expand(R"({"content":["tester line"],"found":true,"lines_returned":1,"lines_total":1,)"
                   R"("log_path":"@T@/Tester/logs","log_type":"tester"})"));
  EXPECT_EQ(logs({{"log_type", "metaeditor"}}),
            expand(R"({"content":["editor line"],"found":true,"lines_returned":1,"lines_total":1,)"
                   R"("log_path":"@T@/MetaEditor/logs","log_type":"metaeditor"})"));
  // Only the exact names choose another folder; the rest read the terminal's logs.
  for (const Json& type : {Json("Tester"), Json("journal"), Json(3)}) {
    // A string is echoed in log_type even when it names no known folder, while the number 3 is
    // answered as "terminal".
    const std::string echoed = type.is_string() ? type.get<std::string>() : "terminal";
    EXPECT_EQ(logs({{"log_type", type}, {"lines", 1}}),
              expand(R"({"content":["line 3"],"found":true,"lines_returned":1,"lines_total":3,)"
                     R"("log_path":"@T@/logs","log_type":")" +
                     echoed + R"("})"));
  }
}

TEST_F(LogTools, LineCountAndSearch) {
  std::string text;
  for (int i = 1; i <= 120; ++i) text += (i % 40 == 0 ? "ERROR at " : "ok ") + std::to_string(i) + "\n";
  add_log("logs/big.log", text);
  auto content = [&](const Json& args) { return Json::parse(logs(args)); };

  // Null stands for leaving the argument out. Each of these counts falls back to the default of
  // 100, so of 120 lines the first 20 are dropped and the answer starts at "ok 21".
  for (const Json& lines : {Json(nullptr), Json(-5), Json(2.5), Json("3")}) {
    Json args = Json::object();
    if (!lines.is_null()) args["lines"] = lines;
    const Json answer = content(args);
    EXPECT_EQ(answer["lines_returned"], 100) << lines;
    EXPECT_EQ(answer["content"][0], "ok 21") << lines;
    EXPECT_EQ(answer["lines_total"], 120) << lines;
  }
  // Zero is a valid count, unlike the negative one above: no line comes back, yet the total still
  // reports all 120.
  EXPECT_EQ(logs({{"lines", 0}}), expand(R"({"content":[],"found":true,"lines_returned":0,"lines_total":120,)"
                                         R"("log_path":"@T@/logs","log_type":"terminal"})"));
  EXPECT_EQ(content({{"lines", 1000}})["lines_returned"], 120);
  // The search is lower-cased on both sides and the count applies after it.
  EXPECT_EQ(logs({{"search", "error AT"}, {"lines", 2}}),
            expand(R"({"content":["ERROR at 80","ERROR at 120"],"found":true,"lines_returned":2,"lines_total":120,)"
                   R"("log_path":"@T@/logs","log_type":"terminal"})"));
  // An empty search and one that is not a string filter nothing. The count of 500 lifts the
  // default of 100, which would otherwise hide whether all 120 lines passed.
  EXPECT_EQ(content({{"search", ""}, {"lines", 500}})["lines_returned"], 120);
  EXPECT_EQ(content({{"search", 7}, {"lines", 500}})["lines_returned"], 120);
  EXPECT_EQ(content({{"search", "nowhere"}})["content"], Json::array());
}

TEST_F(LogTools, EqualTimesGoToTheFirstListed) {
  const std::string a = add_log("logs/a.log", "from a\n");
  const std::string b = add_log("logs/b.log", "from b\n");
  // Seconds and nanoseconds are both made equal, so only the listing order is left to decide.
  set_mtime(a, 1700000000, 5);
  set_mtime(b, 1700000000, 5);
  const auto names = listing("logs");
  const std::string first = names[0] == "a.log" ? "from a" : "from b";
  EXPECT_EQ(Json::parse(logs(Json::object()))["content"], Json::array({first}));
  // One nanosecond decides.
  set_mtime(names[0] == "a.log" ? b : a, 1700000000, 6);
  // The file listed second is now one nanosecond newer and must win, which a comparison in whole
  // seconds would miss.
  EXPECT_NE(Json::parse(logs(Json::object()))["content"], Json::array({first}));
}

TEST_F(LogTools, MissingFolderOrUnreadableNewestLog) {
  EXPECT_EQ(logs(Json::object()), expand(R"({"content":[],"found":false,"lines_returned":0,"lines_total":0,)"
                                         R"("log_path":"@T@/logs","log_type":"terminal"})"));
  add_log("logs/old.log", "readable\n", 600);
  // The byte FF cannot occur in UTF-8, so the newest log is unreadable. The answer is then found
  // with no lines; it does not fall back to the older, readable log.
  add_log("logs/new.log", "bad \xFF byte\n", 10);
  EXPECT_EQ(logs(Json::object()), expand(R"({"content":[],"found":true,"lines_returned":0,"lines_total":0,)"
                                         R"("log_path":"@T@/logs","log_type":"terminal"})"));
}

TEST_F(LogTools, SearchFindsEveryKeywordOfALine) {
  add_log("logs/today.log",
          "2024.01.02 10:00:00 started\n"
          "  Order Error: send FAILED  \r\n"
          "access violation at 0x0, program terminated, cannot continue, unable to restart\n"
          "Out Of Memory; crash; exception\n",
          60);
  // At 25 hours old this file lies outside the default look back of 24 hours and inside the 26
  // asked for further down, where it adds a tenth error.
  add_log("logs/old.log", "error long ago\n", 25 * 3600);
  add_log("logs/notes.txt", "error in a text file\n", 60);
  // Each keyword in a line gives its own entry, here 2 + 4 + 3 = 9. Entries of one line follow the
  // tool's keyword order, not the text: "terminated" comes last although it stands before "cannot"
  // in the line. The content is trimmed of the blanks around it.
  EXPECT_EQ(errors(Json::object()),
            R"({"errors":[)"
            R"({"content":"Order Error: send FAILED","file":"today.log","line":2,"pattern":"error"},)"
            R"({"content":"Order Error: send FAILED","file":"today.log","line":2,"pattern":"failed"},)"
            R"({"content":"access violation at 0x0, program terminated, cannot continue, unable to restart",)"
            R"("file":"today.log","line":3,"pattern":"access violation"},)"
            R"({"content":"access violation at 0x0, program terminated, cannot continue, unable to restart",)"
            R"("file":"today.log","line":3,"pattern":"cannot"},)"
            R"({"content":"access violation at 0x0, program terminated, cannot continue, unable to restart",)"
            R"("file":"today.log","line":3,"pattern":"unable to"},)"
            R"({"content":"access violation at 0x0, program terminated, cannot continue, unable to restart",)"
            R"("file":"today.log","line":3,"pattern":"terminated"},)"
            R"({"content":"Out Of Memory; crash; exception","file":"today.log","line":4,"pattern":"crash"},)"
            R"({"content":"Out Of Memory; crash; exception","file":"today.log","line":4,"pattern":"exception"},)"
            R"({"content":"Out Of Memory; crash; exception","file":"today.log","line":4,"pattern":"out of memory"}],)"
            R"("errors_found":9,"hours_searched":24,"max_errors":50,)"
            R"("suggestion":"Found potential errors. Review the 'content' field for details."})");
  // A longer look back reaches the old file too; one that reaches before the
  // clock's first instant takes every file.
  EXPECT_EQ(Json::parse(errors({{"hours_back", 26}}))["errors_found"], 10);
  set_mtime(fake.terminal_dir() + "/logs/old.log", 0);
  // This is the largest unsigned 64-bit value, so turning the hours into seconds overflows unless
  // the product is capped.
  EXPECT_EQ(Json::parse(errors({{"hours_back", 18446744073709551615ull}}))["errors_found"], 10);
  // Times 3600 this gives 18446744073709551600, which still fits 64 unsigned bits but not signed
  // ones. Read as signed it would be -16, putting the limit 16 seconds in the future and leaving
  // out every file.
  EXPECT_EQ(Json::parse(errors({{"hours_back", 5124095576030431ull}}))["errors_found"], 10);
}

TEST_F(LogTools, SearchStopsAtMaxErrors) {
  add_log("logs/first.log", "error 1\nerror 2\nerror 3\nerror 4\nerror 5\n");
  add_log("logs/second.log", "error A\nerror B\n");
  const Json two = Json::parse(errors({{"max_errors", 2}}));
  ASSERT_EQ(two["errors_found"], 2);
  EXPECT_EQ(two["errors"][0]["file"], two["errors"][1]["file"]);
  EXPECT_EQ(two["errors"][1]["line"], 2);
  EXPECT_EQ(two["max_errors"], 2);

  // With 0, the first entry's first match ends the search...
  const auto names = listing("logs");
  const Json zero = Json::parse(errors({{"max_errors", 0}}));
  // A limit of 0 still yields one error, not an empty list.
  ASSERT_EQ(zero["errors_found"], 1);
  EXPECT_EQ(zero["errors"][0]["file"], names[0]);
  EXPECT_EQ(zero["errors"][0]["line"], 1);
}

TEST_F(LogTools, SearchWithZeroMaxLooksAtTheFirstEntryOnly) {
  // ...and an entry without matches ends it too.
  add_log("logs/a.log", "quiet\n");
  add_log("logs/b.log", "quiet\n");
  const auto names = listing("logs");
  // The error goes into the second entry only after the listing is known, by rewriting a file that
  // already exists. A result of 0 then shows that the search ended at the quiet first entry.
  put_file(path_join(fake.terminal_dir() + "/logs", names[1]), "error later\n");
  EXPECT_EQ(Json::parse(errors({{"max_errors", 0}}))["errors_found"], 0);
}

TEST_F(LogTools, SearchPassesOverWhatItCannotRead) {
  make_dirs(fake.terminal_dir() + "/logs/folder.log");
  // This line would match "error", but the invalid byte makes the whole file unreadable, so it
  // adds nothing and does not stop the search from reaching fine.log.
  add_log("logs/binary.log", "error \xFF\n");
  add_log("logs/fine.log", "Error here\n");
  EXPECT_EQ(errors(Json::object()),
            R"({"errors":[{"content":"Error here","file":"fine.log","line":1,"pattern":"error"}],"errors_found":1,)"
            R"("hours_searched":24,"max_errors":50,)"
            R"("suggestion":"Found potential errors. Review the 'content' field for details."})");
  // With the one readable log gone, the next answer shows the empty result and its other
  // suggestion. It also shows that -1 and the string "5" are replaced by the defaults, 24 and 50.
  remove_file(fake.terminal_dir() + "/logs/fine.log");
  EXPECT_EQ(errors({{"hours_back", -1}, {"max_errors", "5"}}),
            R"({"errors":[],"errors_found":0,"hours_searched":24,"max_errors":50,)"
            R"("suggestion":"No errors found in recent logs. Check get_mt5_logs for full log content."})");
}

// A terminal log as the terminal writes it: UTF-16LE with a byte-order
// mark, CRLF, tab-separated columns, text beyond ASCII.
const std::string kTerminalLog =
    "LL\t0\t10:00:01.234\tTerminal\tMetaTrader 5 x64 build 4410 started for MetaQuotes Ltd.\r\n"
    "KO\t2\t10:00:05.100\tNetwork\t'5001234': authorization on Broker-Demo failed (Invalid account)\r\n"
    "QE\t0\t10:00:06.000\tExperts\texpert Grille (XAUUSD,M5) loaded: \xC3\xA9t\xC3\xA9 \xE2\x82\xAC\r\n";

std::string utf16be_with_bom(std::string_view utf8) {
  std::string le = utf8_to_utf16le(utf8);
  // Swaps the two bytes of each UTF-16 unit. Testing i + 1 against the size, rather than i against
  // size - 1, keeps an empty string from wrapping around. The mark is added afterwards, already in
  // big-endian order.
  for (size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
  return "\xFE\xFF" + le;
}

TEST_F(LogTools, LogsInTheTerminalsUtf16AreRead) {
  const std::vector<std::pair<std::string, std::string>> encodings = {
      {"UTF-16LE", testing::utf16le_with_bom(kTerminalLog)},
      {"UTF-16BE", utf16be_with_bom(kTerminalLog)},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + kTerminalLog},
      {"UTF-8", kTerminalLog},
  };
  for (const auto& [encoding, bytes] : encodings) {
    // The same names are used in every round, so each encoding replaces the one before and each
    // folder holds a single log.
    add_log("logs/20240102.log", bytes);
    add_log("Tester/logs/20240102.log", bytes);
    // The raw strings need the ~ delimiter because the log line ends in a parenthesis, which
    // together with the closing JSON quote would end a plain one. The \t in them is JSON's escape,
    // not a tab.
    EXPECT_EQ(logs({{"search", "AUTHORIZATION"}}),
              expand(R"~({"content":["KO\t2\t10:00:05.100\tNetwork\t'5001234': authorization on Broker-Demo )~"
                     R"~(failed (Invalid account)"],"found":true,"lines_returned":1,"lines_total":3,)~"
                     R"~("log_path":"@T@/logs","log_type":"terminal"})~"))
        << encoding;
    // The last line carries the accented letters and the euro sign, so it shows that text beyond
    // ASCII comes back as the same UTF-8 from each encoding.
    EXPECT_EQ(Json::parse(logs({{"log_type", "tester"}, {"lines", 1}}))["content"],
              Json::array({"QE\t0\t10:00:06.000\tExperts\texpert Grille (XAUUSD,M5) loaded: \xC3\xA9t\xC3\xA9 \xE2\x82\xAC"}))
        << encoding;
    // The tester folder holds the same failing line, yet one error is found: the search covers the
    // terminal's own logs folder.
    EXPECT_EQ(errors(Json::object()),
              R"~({"errors":[{"content":"KO\t2\t10:00:05.100\tNetwork\t'5001234': authorization on Broker-Demo )~"
              R"~(failed (Invalid account)","file":"20240102.log","line":2,"pattern":"failed"}],"errors_found":1,)~"
              R"~("hours_searched":24,"max_errors":50,)~"
              R"~("suggestion":"Found potential errors. Review the 'content' field for details."})~")
        << encoding;
  }
}

TEST_F(LogTools, BothNeedTheTerminalFolder) {
  for (const char* tool : {"get_mt5_logs", "search_mt5_errors"}) {
    // A default Config names no terminal folder, and both tools must report that as an error
    // rather than as an empty result.
    const auto answer = call_tool(tool, Config{});
    EXPECT_EQ(answer.text, "Tool execution failed: MT5 directory not configured");
    EXPECT_TRUE(answer.is_error);
  }
}

}  // namespace
}  // namespace pellonex
