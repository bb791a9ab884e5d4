/*
 * Builds the catalog entries for running a backtest, following its progress and looking after the
 * tester cache. Each function parses a constant JSON text through definition() and returns a fresh
 * value, which get_tools_list adds to the catalog. The texts tell clients which arguments to send;
 * editing one does not change what a handler reads.
 */
#include "tools/definitions/backtest.h"

#include "tools/definitions/definition.h"

namespace pellonex::tools::definitions::backtest {

// The handler also reads "leverage", which the schema leaves out on purpose.
Json tool_run_backtest() {
  // The "json" delimiter lets the text hold quotes and parentheses freely; it ends only at the
  // closing mark with the same delimiter.
  return definition(R"json({
    "name": "run_backtest",
    "description": "Run a complete MT5 backtest pipeline: compile → clean cache → backtest → extract → analyze",
    "inputSchema": {
      "type": "object",
      "properties": {
        "expert": {"type": "string", "description": "EA name without path or extension"},
        "symbol": {"type": "string", "description": "Trading symbol"},
        "from_date": {"type": "string", "description": "Start date YYYY.MM.DD"},
        "to_date": {"type": "string", "description": "End date YYYY.MM.DD"},
        "timeframe": {"type": "string", "enum": ["M1", "M5", "M15", "M30", "H1", "H4", "D1"]},
        "deposit": {"type": "integer"},
        "model": {"type": "integer", "enum": [0, 1, 2]},
        "set_file": {"type": "string", "description": "Path to .set parameter file"},
        "skip_compile": {"type": "boolean"},
        "skip_clean": {"type": "boolean"},
        "skip_analyze": {"type": "boolean"},
        "deep": {"type": "boolean", "description": "Run deep analysis"},
        "shutdown": {"type": "boolean", "description": "Close MT5 after backtest"},
        "kill_existing": {"type": "boolean"},
        "timeout": {"type": "integer"},
        "gui": {"type": "boolean"}
      },
      "required": ["expert"]
    }
  })json");
}

// With no "required" list, a call without "report_dir" also fits the schema.
Json tool_get_backtest_status() {
  return definition(R"json({
    "name": "get_backtest_status",
    "description": "Check progress of a running backtest pipeline",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_dir": {"type": "string"}
      }
    }
  })json");
}

// An object schema without "properties" names no arguments at all.
Json tool_cache_status() {
  return definition(R"json({
    "name": "cache_status",
    "description": "Check tester cache disk usage",
    "inputSchema": {"type": "object"}
  })json");
}

// Both arguments are optional, so an empty call fits the schema, and "dry_run" has no default
// stated.
Json tool_clean_cache() {
  return definition(R"json({
    "name": "clean_cache",
    "description": "Delete old tester cache files",
    "inputSchema": {
      "type": "object",
      "properties": {
        "symbol": {"type": "string"},
        "dry_run": {"type": "boolean"}
      }
    }
  })json");
}

}  // namespace pellonex::tools::definitions::backtest
