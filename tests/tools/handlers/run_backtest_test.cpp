// run_backtest's pre-checks and argument checks, which answer before the
// pipeline writes anything, over a fake terminal folder.
#include "support/fs.h"
#include "support/paths.h"
#include "test_support/fake_prefix.h"
#include "tools/handlers/mod.h"

#include <gtest/gtest.h>

namespace pellonex::tools::handlers {
namespace {

using testing::FakePrefix;
using testing::ScratchDir;
using testing::ScopedEnv;

class RunBacktestPreCheck : public ::testing::Test {
 protected:
  RunBacktestPreCheck() : prefix(root.path()) {
    env.set("PELLOX_HOME", root / "home");
    env.set("HOME", root / "home");  // where a run would take the user's backtest lock
    config = prefix.config();
  }

  // The inner object of the answer; `is_error` is what the wrapper must say.
  Json call(const Json& args, bool is_error = true) {
    Json result = ToolHandler::handle("run_backtest", args, config);
    EXPECT_EQ(result["isError"], is_error) << dump_compact(result);
    return Json::parse(result["content"][0]["text"].get<std::string>());
  }
  // Returns the thrown message. A call that returns normally gives "(no error)", and that includes
  // a pre-check answer, so a comparison with this text also tells whether the pre-checks were
  // passed.
  std::string failure(const Json& args) {
    try {
      ToolHandler::handle("run_backtest", args, config);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }
  // The reports folder appears once the pipeline has started, so its absence shows that a request
  // was stopped earlier.
  bool reports_written() const { return path_exists(root / "home/reports"); }

  // Members are built in the order of declaration: prefix takes its path from root, so root has to
  // stand before it.
  ScratchDir root;
  ScopedEnv env;
  FakePrefix prefix;
  Config config;
};

TEST_F(RunBacktestPreCheck, NoAccountComesFirst) {
  // No common.ini, no history, no expert: the account answer wins.
  EXPECT_EQ(call({{"expert", "Missing"}, {"symbol", "NOPE"}}),
            (Json{{"error", "No active MT5 account session detected."},
                  {"hint", "Open MT5 and login to your trading account before running backtests."},
                  {"pre_check", "account_missing"}}));
  // Replaces the whole configuration, so this has to stay behind the call that needs the fake
  // terminal.
  config = Config{};  // terminal_dir unset: no account can be read
  EXPECT_EQ(call({{"expert", "Missing"}})["pre_check"], "account_missing");
  EXPECT_FALSE(reports_written());
}

// The expert is missing in these calls throughout. The history is built up step by step, and
// ea_not_found shows up only once the symbol has passed.
TEST_F(RunBacktestPreCheck, SymbolChecksComeBeforeTheExpertCheck) {
  prefix.write_common_ini("5001", "Demo-Server");
  Json account = {{"login", "5001"}, {"server", "Demo-Server"}};

  EXPECT_EQ(call({{"expert", "Missing"}}),
            (Json{{"account", account},
                  {"error", "No symbols available for backtesting on server 'Demo-Server'."},
                  {"hint", "Download historical data in MT5 Strategy Tester for this server."},
                  {"pre_check", "no_symbols"},
                  {"suggestion", "Use get_active_account to see available symbols."}}));
  // Neither a configured default nor an empty symbol argument helps while the server has no
  // history: the empty text is treated like no symbol.
  config.backtest_symbol = "EURUSD";
  EXPECT_EQ(call({{"expert", "Missing"}, {"symbol", ""}})["pre_check"], "no_symbols");

  // Added in the order XAUUSD, EURUSD; the expected list is sorted.
  prefix.add_history("Demo-Server", "XAUUSD");
  prefix.add_history("Demo-Server", "EURUSD");
  // History is kept per server, so a symbol known to Other-Server alone must stay unavailable for
  // this account.
  prefix.add_history("Other-Server", "GBPUSD");
  EXPECT_EQ(call({{"expert", "Missing"}, {"symbol", "GBPUSD"}}),
            (Json{{"account", account},
                  {"available_symbols", {"EURUSD", "XAUUSD"}},
                  {"error", "Symbol 'GBPUSD' is not available for server 'Demo-Server'."},
                  {"hint",
                   "The symbol may not have history data for this account's server. Use list_symbols to see "
                   "available symbols."},
                  {"pre_check", "symbol_not_available"},
                  {"requested_symbol", "GBPUSD"},
                  {"suggestion",
                   "Either switch to a different MT5 account with this symbol's data, or download history for this "
                   "symbol on the current server."}}));
  // Symbols are compared with their case.
  EXPECT_EQ(call({{"expert", "Missing"}, {"symbol", "eurusd"}})["pre_check"], "symbol_not_available");
  // With a listed symbol the answer is at last about the expert, and it carries no account.
  EXPECT_EQ(call({{"expert", "Missing"}, {"symbol", "EURUSD"}}),
            (Json{{"error", "EA 'Missing' not found in Experts directory."},
                  {"hint", "Use search_experts or list_experts to find available EAs."},
                  {"pre_check", "ea_not_found"}}));
  EXPECT_FALSE(reports_written());
}

TEST_F(RunBacktestPreCheck, FindsTheExpertBySourceBinaryOrOwnFolder) {
  prefix.write_common_ini("5001", "Demo-Server");
  prefix.add_history("Demo-Server", "EURUSD");
  // Src has a source alone, Bin a compiled file alone, and Own lies in a folder of its own name.
  // Any one of these is enough to pass the pre-check.
  prefix.add_file("MQL5/Experts/Src.mq5");
  prefix.add_file("MQL5/Experts/Bin.ex5");
  prefix.add_file("MQL5/Experts/Own/Own.mq5");
  prefix.add_file("MQL5/Experts/Ext.mq5");
  // Past the pre-checks the pipeline starts; without a source where the
  // compile step looks (Bin has none) or with no Wine it then fails.
  for (const char* expert : {"Src", "Bin", "Own"}) {
    // The text of the error depends on the machine, for instance on whether Wine is there, so the
    // loop checks just that the call got past the pre-checks and threw.
    std::string error = failure({{"expert", expert}, {"skip_clean", true}});
    EXPECT_NE(error, "(no error)") << expert;
  }
  // (Another model than the loop's run of Bin: a report folder of its own
  // within the same second.)
  EXPECT_EQ(failure({{"expert", "Bin"}, {"model", 1}}),
            "Cannot find Bin.mq5 \u2014 searched project_dir and MT5 Experts dir");
  // The name is taken as given: "Ext.mq5" is looked up as Ext.mq5.mq5.
  EXPECT_EQ(call({{"expert", "Ext.mq5"}})["pre_check"], "ea_not_found");
  // Without an Experts folder even Src, found a moment ago, counts as missing.
  config.experts_dir.reset();
  EXPECT_EQ(call({{"expert", "Src"}})["pre_check"], "ea_not_found");
}

// No history is added here. A request without a symbol would be answered with no_symbols, but one
// that names a symbol is let through, because there is no list to check it against.
TEST_F(RunBacktestPreCheck, AnUnlistedSymbolIsUsedWhenNoHistoryIsKnown) {
  prefix.write_common_ini("5001", "Demo-Server");
  prefix.add_file("MQL5/Experts/Src.mq5");
  // The run goes ahead with the given symbol and fails later, in the pipeline.
  EXPECT_EQ(failure({{"expert", "Src"}, {"symbol", "ANY"}, {"skip_compile", true}, {"skip_clean", true}}),
            "wine_executable not configured");
  // Unlike the pre-check answers, this failure comes after the report folder was made.
  EXPECT_TRUE(reports_written());
}

TEST_F(RunBacktestPreCheck, TheDefaultSymbolFallsBackToTheFirstListedWithAWarning) {
  prefix.write_common_ini("5001", "Demo-Server");
  prefix.add_history("Demo-Server", "XAUUSD");
  // Added second but first in sorted order, so AUDUSD is the one expected as the fallback.
  prefix.add_history("Demo-Server", "AUDUSD");
  prefix.add_file("MQL5/Experts/Src.mq5");
  config.backtest_symbol = "EURUSD";
  // Has to be in place before the call, as the warning goes to stderr while the symbol is chosen.
  testing::CapturedStderr log;
  // The run is bound to fail later, and the message does not matter here; failure() catches it so
  // that the test can go on to the log and the folder.
  failure({{"expert", "Src"}, {"skip_compile", true}, {"skip_clean", true}});
  std::string text = log.finish();
  EXPECT_NE(text.find("Default symbol EURUSD not found for server Demo-Server; using AUDUSD"), std::string::npos)
      << text;
  std::vector<DirEntry> runs = list_dir(root / "home/reports");
  // Exactly one run was made; ASSERT also guards runs[0] below.
  ASSERT_EQ(runs.size(), 1u);
  // The folder name has to carry the symbol that was really used, not the configured EURUSD.
  EXPECT_NE(runs[0].name.find("_Src_AUDUSD_M5_0"), std::string::npos) << runs[0].name;
}

TEST_F(RunBacktestPreCheck, RefusesNamesThatAreNotOnePlainPathComponent) {
  // No account has been written yet, so this error also shows that the expert argument is checked
  // ahead of the account. A number counts as missing.
  EXPECT_EQ(failure(Json::object()), "expert is required");
  EXPECT_EQ(failure({{"expert", 5}}), "expert is required");

  prefix.write_common_ini("5001", "Demo-Server");
  prefix.add_file("MQL5/Experts/Src.mq5");
  // This file exists, so "Sub/MyEA" is refused for the separator in it and not because nothing was
  // found.
  prefix.add_file("MQL5/Experts/Sub/MyEA.mq5");
  // The bad value is placed in expert, symbol or timeframe, with valid values before it, so the
  // check has to reach that argument. Separators of both kinds, dot names and control characters
  // are covered.
  struct Case {
    Json args;
    const char* what;
  } cases[] = {
      {{{"expert", "Sub/MyEA"}}, "expert"},
      {{{"expert", "..\\Evil"}}, "expert"},
      {{{"expert", ".."}}, "expert"},
      {{{"expert", "."}}, "expert"},
      {{{"expert", "A\nB"}}, "expert"},
      {{{"expert", "Src"}, {"symbol", "../../EURUSD"}}, "symbol"},
      {{{"expert", "Src"}, {"symbol", "EURUSD"}, {"timeframe", "M5/../../x"}}, "timeframe"},
      {{{"expert", "Src"}, {"symbol", "EURUSD"}, {"timeframe", "M5\r"}}, "timeframe"},
  };
  for (const Case& c : cases) {
    std::string error = failure(c.args);
    // rfind with position 0 tests for a prefix: the message must begin with, say, "Invalid symbol
    // '". The rest of it is left open.
    EXPECT_EQ(error.rfind(std::string("Invalid ") + c.what + " '", 0), 0u) << error;
  }
  // A NUL would end the message at the name, so it is refused as in any path argument.
  EXPECT_EQ(failure({{"expert", std::string("A\0B", 3)}}), "expert must not contain NUL characters");
  // The explicit length of 8 keeps the NUL and the x behind it; without a length the string would
  // end at EURUSD and be valid.
  EXPECT_EQ(failure({{"expert", "Src"}, {"symbol", std::string("EURUSD\0x", 8)}}), "symbol must not contain NUL characters");
  EXPECT_EQ(failure({{"expert", "Src"}, {"symbol", "EURUSD"}, {"timeframe", std::string("M5\0", 3)}}),
            "timeframe must not contain NUL characters");
  EXPECT_FALSE(reports_written());
}

}  // namespace
}  // namespace pellonex::tools::handlers
