/*
 * Declares the helper tools a client uses around a backtest: data checks and project set-up before
 * it, history, comparison and export after it, and diagnosis of MT5, Wine and the host when it
 * fails. Each function turns one literal into a Json value through definition() and knows nothing
 * of the others. The schemas state types, choices and required names; limits that exist only in a
 * description are not enforced by them, and a "default" tells the client what to expect without
 * filling anything in.
 */
#include "tools/definitions/utility.h"

#include "tools/definitions/definition.h"

namespace pellonex::tools::definitions::utility {

Json tool_check_symbol_data_status() {
  // The json delimiter keeps the parenthesis and quote after 'XAUUSDc' from ending the literal.
  // All three arguments are required, since the check covers one symbol over one date range.
  return definition(R"json({
    "name": "check_symbol_data_status",
    "description": "Validate if a symbol has sufficient historical tick data for a specified date range before running backtest",
    "inputSchema": {
      "type": "object",
      "properties": {
        "symbol": {"type": "string", "description": "Symbol to check (e.g., 'XAUUSDc')"},
        "from_date": {"type": "string", "description": "Start date in YYYY.MM.DD format"},
        "to_date": {"type": "string", "description": "End date in YYYY.MM.DD format"}
      },
      "required": ["symbol", "from_date", "to_date"]
    }
  })json");
}

// Neither filter is required, so an empty call asks for tests of any EA and symbol, ten by
// default.
Json tool_get_backtest_history() {
  return definition(R"json({
    "name": "get_backtest_history",
    "description": "List all backtests previously run for a specific EA and/or symbol with summary metrics",
    "inputSchema": {
      "type": "object",
      "properties": {
        "expert": {"type": "string", "description": "EA name to filter by"},
        "symbol": {"type": "string", "description": "Symbol to filter by"},
        "limit": {"type": "integer", "default": 10, "description": "Maximum number of results (default: 10)"}
      }
    }
  })json");
}

// The schema fixes the element type but not the length, so "two or more" is stated in the
// description alone.
Json tool_compare_backtests() {
  return definition(R"json({
    "name": "compare_backtests",
    "description": "Compare two or more backtest results side-by-side with key metrics analysis",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_dirs": {"type": "array", "items": {"type": "string"}, "description": "List of report directory paths to compare"}
      },
      "required": ["report_dirs"]
    }
  })json");
}

// The name ends up in a file name, so it has to suit the file system. The default "basic" must
// stay in the enum when templates are added or removed.
Json tool_init_project() {
  return definition(R"json({
    "name": "init_project",
    "description": "Create a new MQL5 project with standard directory structure and template files",
    "inputSchema": {
      "type": "object",
      "properties": {
        "name": {"type": "string", "description": "Project name (will be used for EA filename)"},
        "template": {"type": "string", "default": "basic", "enum": ["scalper", "swing", "grid", "basic"], "description": "Project template type"}
      },
      "required": ["name"]
    }
  })json");
}

Json tool_validate_ea_syntax() {
  return definition(R"json({
    "name": "validate_ea_syntax",
    "description": "Perform pre-compile syntax check on MQL5 source file without running full compilation",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {"type": "string", "description": "Path to .mq5 source file"}
      },
      "required": ["path"]
    }
  })json");
}

// Looks at the installation and its readiness, while check_mt5_process reports on processes
// already running.
Json tool_check_mt5_status() {
  return definition(R"json({
    "name": "check_mt5_status",
    "description": "Check if MT5 terminal is installed, properly configured, and ready to run",
    "inputSchema": {"type": "object"}
  })json");
}

Json tool_create_set_template() {
  return definition(R"json({
    "name": "create_set_template",
    "description": "Generate a .set parameter file template based on EA's input variables",
    "inputSchema": {
      "type": "object",
      "properties": {
        "ea": {"type": "string", "description": "EA name or path to .mq5/.ex5 file"},
        "output_path": {"type": "string", "description": "Optional output path for .set file"}
      },
      "required": ["ea"]
    }
  })json");
}

// The enum holds the short form "md" for Markdown, so that is what a client sends, not the word in
// the description.
Json tool_export_report() {
  return definition(R"json({
    "name": "export_report",
    "description": "Export backtest report to various formats (CSV, JSON, Markdown)",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_dir": {"type": "string", "description": "Path to backtest report directory"},
        "format": {"type": "string", "default": "csv", "enum": ["csv", "json", "md"], "description": "Export format"},
        "output_path": {"type": "string", "description": "Optional custom output file path"}
      },
      "required": ["report_dir"]
    }
  })json");
}

Json tool_diagnose_wine() {
  return definition(R"json({
    "name": "diagnose_wine",
    "description": "Check Wine installation, version, and prefix health. Reports errors, warnings, and recent Wine errors.",
    "inputSchema": {"type": "object"}
  })json");
}

// Called with nothing, it asks for the last 100 lines of the terminal log; the tester and
// MetaEditor logs have to be named through log_type.
Json tool_get_mt5_logs() {
  return definition(R"json({
    "name": "get_mt5_logs",
    "description": "Get MT5 terminal, tester, or MetaEditor logs with optional search filtering",
    "inputSchema": {
      "type": "object",
      "properties": {
        "log_type": {"type": "string", "default": "terminal", "enum": ["terminal", "tester", "metaeditor"], "description": "Type of log to retrieve"},
        "lines": {"type": "integer", "default": 100, "description": "Number of lines to return (from end of log)"},
        "search": {"type": "string", "description": "Optional search term to filter log lines"}
      }
    }
  })json");
}

// hours_back bounds the time searched and max_errors the size of the reply, so a noisy log can
// fill the 50 errors from only part of the 24 hours.
Json tool_search_mt5_errors() {
  return definition(R"json({
    "name": "search_mt5_errors",
    "description": "Search MT5 logs for error patterns (error, failed, crash, exception, etc.) in recent hours",
    "inputSchema": {
      "type": "object",
      "properties": {
        "hours_back": {"type": "integer", "default": 24, "description": "Hours to search back in logs"},
        "max_errors": {"type": "integer", "default": 50, "description": "Maximum number of errors to return"}
      }
    }
  })json");
}

Json tool_check_mt5_process() {
  return definition(R"json({
    "name": "check_mt5_process",
    "description": "Check if MT5 processes are running, get process info (PID, CPU, memory usage)",
    "inputSchema": {"type": "object"}
  })json");
}

// pid is a string, so a client sends "4120" and not 4120; check_mt5_process is where it can be
// found. With force left false the advertised signal is SIGTERM, which a process may handle to
// shut down in order. SIGKILL cannot be caught, so unsaved work is lost, and ending the wineserver
// takes down the other Wine programs in its prefix too.
Json tool_kill_mt5_process() {
  return definition(R"json({
    "name": "kill_mt5_process",
    "description": "Kill stuck MT5 processes. Use force=true for stuck wineserver.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "pid": {"type": "string", "description": "Optional specific PID to kill"},
        "force": {"type": "boolean", "default": false, "description": "Use SIGKILL (-9) instead of SIGTERM (-15), also kills wineserver"}
      }
    }
  })json");
}

// Takes no arguments, so the levels that count as low cannot be set by the client.
Json tool_check_system_resources() {
  return definition(R"json({
    "name": "check_system_resources",
    "description": "Check disk space, memory, and CPU. Warns if resources are low for MT5 operations.",
    "inputSchema": {"type": "object"}
  })json");
}

Json tool_validate_mt5_config() {
  return definition(R"json({
    "name": "validate_mt5_config",
    "description": "Validate MT5 configuration files (terminal.ini, tester settings). Reports errors and warnings.",
    "inputSchema": {"type": "object"}
  })json");
}

Json tool_get_wine_prefix_info() {
  return definition(R"json({
    "name": "get_wine_prefix_info",
    "description": "Get detailed Wine prefix information: Windows version, installed programs, registry files, drive_c size",
    "inputSchema": {"type": "object"}
  })json");
}

// With check_recent left at true, naming a report_dir still brings in failures from the last 6
// hours; send false to look at that directory alone.
Json tool_get_backtest_crash_info() {
  return definition(R"json({
    "name": "get_backtest_crash_info",
    "description": "Investigate backtest crashes/failures. Checks for incomplete markers, missing deals.csv, error logs. Can scan recent reports.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_dir": {"type": "string", "description": "Optional specific report directory to check"},
        "check_recent": {"type": "boolean", "default": true, "description": "Also check recent reports for failures"},
        "hours_back": {"type": "integer", "default": 6, "description": "Hours back to check for recent failures"}
      }
    }
  })json");
}

}  // namespace pellonex::tools::definitions::utility
