// The command line, the exit statuses and the log line format of the built
// program.
#include "test_support/server_process.h"

#include <re2/re2.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace pellonex::testing {
namespace {

// Works on a copy of the server's default options, so only the arguments differ from a plain run
// and the next call starts from the same defaults.
ProcessResult run_with_args(const Server& server, std::vector<std::string> args, std::string input = "") {
  RunOptions o = server.options();
  o.args = std::move(args);
  return server.run(input, o);
}

TEST(CommandLine, HelpPrintsAboutUsageAndOptionsWithoutStartingAServer) {
  Server server;
  for (const char* flag : {"-h", "--help", "-sh"}) {
    // A valid request waits on standard input. The empty standard error shows that the server
    // never started, since a start logs one line there.
    ProcessResult r = run_with_args(server, {flag}, initialize_line(1) + "\n");
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.err, "") << flag;
    EXPECT_EQ(r.out.rfind("Pellonex MCP Server - Exposes MT5 backtest and optimization tools via MCP\n", 0), 0u)
        << r.out;
    for (const char* text : {"Usage: pellonex [OPTIONS]", "-s, --stdio", "Run as stdio MCP server (default)",
                             "-p, --port <PORT>", "Run on TCP port for debugging", "-h, --help"})
      EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
}

TEST(CommandLine, UsageNamesTheProgramAsItWasStarted) {
  Server server;
  // The usage line takes the last part of the path the program was started by, so the link's name
  // appears, without its folder.
  std::string link = server.home().join("mcp-tool");
  ASSERT_EQ(::symlink(server_binary().c_str(), link.c_str()), 0);
  RunOptions o = server.options();
  o.args = {"--help"};
  ProcessResult r = run_process(link, o);
  EXPECT_NE(r.out.find("Usage: mcp-tool [OPTIONS]"), std::string::npos) << r.out;
}

TEST(CommandLine, UnparsableArgumentsExitWithStatusTwo) {
  Server server;
  // 65536 is one above the largest TCP port. "--" alone is accepted in the next test, but an
  // argument after it is not.
  const std::vector<std::vector<std::string>> bad = {
      {"--port", "65536"}, {"-p", "70000"}, {"--port", "abc"}, {"--port", "8.5"}, {"--port", ""},
      {"--port"},          {"-p"},          {"-p", "-1"},      {"--port=x"},      {"--version"},
      {"-V"},              {"serve"},       {"--stdio=yes"},   {"-x"},            {"--", "extra"},
  };
  for (const auto& args : bad) {
    ProcessResult r = run_with_args(server, args, initialize_line(1) + "\n");
    std::string shown = args.empty() ? "" : args[0];
    EXPECT_EQ(r.exit_code, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err.find("Usage: pellonex [OPTIONS]"), std::string::npos) << shown << ": " << r.err;
  }
}

TEST(CommandLine, StdioFlagChangesNothing) {
  Server server;
  // The first element is spelled out because the list takes its element type from it; the bare
  // braces after it give none.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--stdio"}, {"-s"}, {"--"}}) {
    ProcessResult r = run_with_args(server, args, initialize_line(1) + "\n");
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.out_lines().size(), 1u);
    EXPECT_EQ(r.out_lines()[0].rfind(R"({"jsonrpc":"2.0","id":1,"result":{"capabilities")", 0), 0u);
  }
}

TEST(Logger, PlainLineWhenNoColorIsSet) {
  Server server;
  ProcessResult r = server.run("");
  ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
  // Empty input ends the session at once, which leaves only the start-up line. The level is padded
  // to five characters, hence two blanks before INFO.
  EXPECT_TRUE(RE2::FullMatch(
      r.err_lines()[0],
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO pellonex: Starting Pellonex MCP server on stdio)"))
      << r.err;
}

TEST(Logger, ColoursUnlessNoColorHoldsText) {
  Server server;
  struct Case {
    std::optional<std::string> no_color;
    bool coloured;
  };
  // Unset, empty and the byte 0xFF, which is not valid UTF-8, all keep the colours. Any text turns
  // them off, even "false".
  const Case cases[] = {{std::nullopt, true}, {"", true}, {"\xff", true}, {"1", false}, {"false", false}};
  for (const auto& c : cases) {
    RunOptions o = server.options();
    // This assignment replaces the whole list, so the home has to be named again. The unset case
    // removes NO_COLOR, because an empty value is a case of its own.
    o.env = {{"PELLOX_HOME", server.home().path()}};
    if (c.no_color)
      o.env.emplace_back("NO_COLOR", *c.no_color);
    else
      o.unset_env = {"NO_COLOR"};
    // The lone brace adds an ERROR line to the INFO line of the start, so both levels are checked
    // for colour.
    ProcessResult r = server.run("{\n", o);
    ASSERT_EQ(r.err_lines().size(), 2u) << r.err;
    for (const auto& line : r.err_lines()) {
      EXPECT_EQ(line.find('\x1b') != std::string::npos, c.coloured) << line;
      // Escape sequences removed, the line is the plain one.
      std::string plain = line;
      RE2::GlobalReplace(&plain, R"(\x1b\[[0-9;]*m)", "");
      EXPECT_TRUE(RE2::FullMatch(plain, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (?: INFO|ERROR) pellonex: .+)"))
          << plain;
    }
    // Searched in the raw text, so the message itself must hold no escape sequence even when the
    // line is coloured.
    EXPECT_NE(r.err.find("Failed to parse JSON: EOF while parsing an object at line 1 column 1"), std::string::npos);
  }
}

}  // namespace
}  // namespace pellonex::testing
