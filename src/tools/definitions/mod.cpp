/*
 * Assembles the whole tool catalog as one JSON array. Some entries come from the builder functions
 * of the sibling namespaces, while the analysis and .set file entries are written out in place and
 * parsed by definition(). Entries stand in the array in the order they are pushed. Nothing
 * registers itself: a tool is listed because a push here names it, and no step checks that names
 * are unique. The entries only describe tools, so each name and argument has to agree with the
 * handler that serves it.
 */
#include "tools/definitions/mod.h"

#include "tools/definitions/backtest.h"
#include "tools/definitions/definition.h"
#include "tools/definitions/experts.h"
#include "tools/definitions/optimization.h"
#include "tools/definitions/reports.h"
#include "tools/definitions/system.h"
#include "tools/definitions/utility.h"

namespace pellonex::tools::definitions {

// Builds a new array on every call and parses each text again; nothing is cached, so the caller
// owns the result and may change it without affecting later calls.
Json get_tools_list() {
  Json tools = Json::array();
  // The value must already be an array here, since get_ref throws when the stored type differs.
  // `list` is a reference into `tools`, so every push below fills the value that is returned.
  Json::array_t& list = tools.get_ref<Json::array_t&>();
  // 84 is the number of pushes below: 4 backtest, 4 optimization, 20 analysis, 9 expert, 4 system,
  // 17 utility, 8 .set file and 18 report tools. It only saves reallocations; a wrong number would
  // not lose or add an entry, but it should follow the list when a tool is added.
  list.reserve(84);

  // Each builder returns a temporary, which push_back moves into the array instead of copying the
  // JSON tree.
  list.push_back(backtest::tool_run_backtest());
  list.push_back(backtest::tool_get_backtest_status());
  list.push_back(backtest::tool_cache_status());
  list.push_back(backtest::tool_clean_cache());

  // The call order here sets the place in the catalog, not the order of the declarations in the
  // headers.
  list.push_back(optimization::tool_run_optimization());
  list.push_back(optimization::tool_get_optimization_status());
  list.push_back(optimization::tool_get_optimization_results());
  list.push_back(optimization::tool_list_jobs());

  // Analysis. Every analysis handler needs "report_dir", including the first
  // nine, whose schemas leave it optional.
  list.push_back(definition(R"json({
    "name": "analyze_report",
    "description": "Run comprehensive analytics on a backtest report. By default runs all analytics. Use 'analytics' array to run specific ones: monthly_pnl, drawdown_events, top_losses, loss_sequences, position_pairs, direction_bias, streak_analysis, concurrent_peak",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_dir": {"type": "string", "description": "Path to report directory containing deals.csv"},
        "analytics": {
          "type": "array",
          "items": {"type": "string", "enum": ["monthly_pnl", "drawdown_events", "top_losses", "loss_sequences", "position_pairs", "direction_bias", "streak_analysis", "concurrent_peak"]},
          "description": "Optional: specific analytics to run. If omitted, runs all."
        },
        "top_losses_limit": {"type": "integer", "description": "Number of top losses to return (default: 10)"}
      }
    }
  })json"));
  // This entry and the seven after it each offer one of the eight analytics that analyze_report
  // names. A new analytic of this kind needs its name in three places: the "enum" there, the
  // description there, and a definition of its own here.
  list.push_back(definition(R"json({
    "name": "analyze_monthly_pnl",
    "description": "Analyze monthly profit/loss breakdown from a backtest report",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_dir": {"type": "string", "description": "Path to report directory containing deals.csv"}
      }
    }
  })json"));
  // "report_dir" carries no description in the short schemas; the meaning is the one
  // analyze_report spells out, a directory containing deals.csv.
  list.push_back(definition(R"json({
    "name": "analyze_drawdown_events",
    "description": "Analyze drawdown events reconstructed from balance curve",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}}
  })json"));
  // The count is called "limit" here but "top_losses_limit" in analyze_report. Both texts promise
  // 10 when it is absent, so a change of that number has to be made in both.
  list.push_back(definition(R"json({
    "name": "analyze_top_losses",
    "description": "Get top N worst losses with grid depth analysis",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_dir": {"type": "string"},
        "limit": {"type": "integer", "default": 10, "description": "Number of losses to return (default: 10)"}
      }
    }
  })json"));
  // Here the tool name is "analyze_" plus the enum name "loss_sequences"; the streak tool further
  // down breaks this pattern.
  list.push_back(definition(R"json({
    "name": "analyze_loss_sequences",
    "description": "Analyze consecutive loss streaks and their impact",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}}
  })json"));
  list.push_back(definition(R"json({
    "name": "analyze_position_pairs",
    "description": "Analyze entry/exit position pairs and their performance",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}}
  })json"));
  list.push_back(definition(R"json({
    "name": "analyze_direction_bias",
    "description": "Analyze long vs short performance bias",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}}
  })json"));
  // The matching enum value in analyze_report is "streak_analysis", not "streaks", so one name
  // cannot be derived from the other.
  list.push_back(definition(R"json({
    "name": "analyze_streaks",
    "description": "Analyze win/loss streaks with dates and current streak",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}}
  })json"));
  // Last of the entries that leave "report_dir" optional; the deal tools after it list it under
  // "required".
  list.push_back(definition(R"json({
    "name": "analyze_concurrent_peak",
    "description": "Find peak number of concurrent open positions",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}}
  })json"));
  // Only the report is required; each filter may be left out. The profit bounds are signed, so a
  // range of losses is written with the larger loss as the minimum, such as -50 to -10. Dates use
  // dots, the form that as_tester_date produces.
  list.push_back(definition(R"json({
    "name": "list_deals",
    "description": "List individual deals from a backtest report with optional filters",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_dir": {"type": "string", "description": "Path to report directory containing deals.csv"},
        "deal_type": {"type": "string", "enum": ["buy", "sell"], "description": "Filter by deal type"},
        "min_profit": {"type": "number", "description": "Minimum profit (use negative for losses)"},
        "max_profit": {"type": "number", "description": "Maximum profit"},
        "start_date": {"type": "string", "description": "Start date filter (YYYY.MM.DD)"},
        "end_date": {"type": "string", "description": "End date filter (YYYY.MM.DD)"},
        "min_volume": {"type": "number", "description": "Minimum volume/lots"},
        "max_volume": {"type": "number", "description": "Maximum volume/lots"},
        "limit": {"type": "integer", "default": 100, "description": "Max deals to return"}
      },
      "required": ["report_dir"]
    }
  })json"));
  // The default "limit" is 50 here but 100 in list_deals and search_deals_by_magic, so the three
  // are not interchangeable when a client relies on the default.
  list.push_back(definition(R"json({
    "name": "search_deals_by_comment",
    "description": "Search deals by comment text (case-insensitive partial match)",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_dir": {"type": "string"},
        "query": {"type": "string", "description": "Search text in comments"},
        "limit": {"type": "integer", "default": 50}
      },
      "required": ["report_dir", "query"]
    }
  })json"));
  // "magic" is declared as a string, so a client following the schema sends "12345" in quotes
  // rather than the number 12345.
  list.push_back(definition(R"json({
    "name": "search_deals_by_magic",
    "description": "Filter deals by magic number (EA identifier)",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_dir": {"type": "string"},
        "magic": {"type": "string", "description": "Magic number to filter by"},
        "limit": {"type": "integer", "default": 100}
      },
      "required": ["report_dir", "magic"]
    }
  })json"));
  // This entry and the six after it share one schema, a single required "report_dir". They differ
  // just in name and description, so the description is all a client has to choose between them.
  list.push_back(definition(R"json({
    "name": "analyze_profit_distribution",
    "description": "Analyze profit distribution - small/medium/large wins and losses with detailed buckets",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}, "required": ["report_dir"]}
  })json"));
  list.push_back(definition(R"json({
    "name": "analyze_time_performance",
    "description": "Analyze performance by hour of day and day of week",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}, "required": ["report_dir"]}
  })json"));
  // The two time analyses are easy to confuse: this one concerns how long a position was held, the
  // one before it the hour and weekday of trading.
  list.push_back(definition(R"json({
    "name": "analyze_hold_time_distribution",
    "description": "Analyze hold time distribution and correlation with profit",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}, "required": ["report_dir"]}
  })json"));
  // The layer is described as coming from the deal comments, so the result depends on what the
  // expert wrote there.
  list.push_back(definition(R"json({
    "name": "analyze_layer_performance",
    "description": "Analyze performance by grid layer (extracted from deal comments)",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}, "required": ["report_dir"]}
  })json"));
  // Volume is grouped into buckets as well as correlated; the schema has no argument for setting
  // the bucket bounds.
  list.push_back(definition(R"json({
    "name": "analyze_volume_vs_profit",
    "description": "Analyze correlation between volume and profit, plus performance by volume bucket",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}, "required": ["report_dir"]}
  })json"));
  list.push_back(definition(R"json({
    "name": "analyze_costs",
    "description": "Analyze commission and swap costs impact on profitability",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}, "required": ["report_dir"]}
  })json"));
  // Last of the entries with the shared single-argument schema.
  list.push_back(definition(R"json({
    "name": "analyze_efficiency",
    "description": "Calculate efficiency metrics: profit per hour/day, annualized return, trade frequency",
    "inputSchema": {"type": "object", "properties": {"report_dir": {"type": "string"}}, "required": ["report_dir"]}
  })json"));
  // The handler compares "report_dir" with the stored baseline file and reads
  // neither "baseline" nor "promote_dd_limit"; the schema is what clients
  // have always been shown.
  list.push_back(definition(R"json({
    "name": "compare_baseline",
    "description": "Compare a backtest report against a baseline",
    "inputSchema": {
      "type": "object",
      "properties": {
        "baseline": {
          "type": "object",
          "properties": {
            "net_profit": {"type": "number"},
            "max_dd_pct": {"type": "number"},
            "total_trades": {"type": "integer"}
          }
        },
        "report_dir": {"type": "string"},
        "promote_dd_limit": {"type": "number"}
      },
      "required": ["baseline"]
    }
  })json"));

  // All nine builders that experts.h declares are pushed here. One declared there but left out of
  // this block would compile and yet be absent from the catalog.
  list.push_back(experts::tool_compile_ea());
  list.push_back(experts::tool_list_experts());
  list.push_back(experts::tool_list_indicators());
  list.push_back(experts::tool_list_scripts());
  list.push_back(experts::tool_search_experts());
  list.push_back(experts::tool_search_indicators());
  list.push_back(experts::tool_search_scripts());
  list.push_back(experts::tool_copy_indicator_to_project());
  list.push_back(experts::tool_copy_script_to_project());

  // "system" is the namespace of the setup tools, not the C library function: name lookup before
  // "::" ignores functions.
  list.push_back(system::tool_verify_setup());
  list.push_back(system::tool_list_symbols());
  list.push_back(system::tool_healthcheck());
  list.push_back(system::tool_get_active_account());

  // Several names in this group are close to others: get_backtest_history here and get_history
  // among the reports are separate tools, as are check_mt5_status and check_mt5_process. Renaming
  // one must not merge it with its neighbour.
  list.push_back(utility::tool_check_symbol_data_status());
  list.push_back(utility::tool_get_backtest_history());
  list.push_back(utility::tool_compare_backtests());
  list.push_back(utility::tool_init_project());
  list.push_back(utility::tool_validate_ea_syntax());
  list.push_back(utility::tool_check_mt5_status());
  list.push_back(utility::tool_create_set_template());
  list.push_back(utility::tool_export_report());
  list.push_back(utility::tool_diagnose_wine());
  list.push_back(utility::tool_get_mt5_logs());
  list.push_back(utility::tool_search_mt5_errors());
  list.push_back(utility::tool_check_mt5_process());
  list.push_back(utility::tool_kill_mt5_process());
  list.push_back(utility::tool_check_system_resources());
  list.push_back(utility::tool_validate_mt5_config());
  list.push_back(utility::tool_get_wine_prefix_info());
  list.push_back(utility::tool_get_backtest_crash_info());

  // .set files. Each handler requires exactly the arguments marked here.
  list.push_back(definition(R"json({
    "name": "read_set_file",
    "description": "Read a .set parameter file into a JSON object",
    "inputSchema": {"type": "object", "properties": {"path": {"type": "string"}}, "required": ["path"]}
  })json"));
  // "parameters" is an open object: the schema limits neither its keys nor the type of its values,
  // so any such check belongs to the handler.
  list.push_back(definition(R"json({
    "name": "write_set_file",
    "description": "Write a JSON object to a .set parameter file",
    "inputSchema": {
      "type": "object",
      "properties": {"path": {"type": "string"}, "parameters": {"type": "object"}},
      "required": ["path", "parameters"]
    }
  })json"));
  // The changes go under "patches", while write_set_file calls its object "parameters". The names
  // are part of the client's call and cannot be swapped.
  list.push_back(definition(R"json({
    "name": "patch_set_file",
    "description": "Update specific keys in an existing .set file",
    "inputSchema": {
      "type": "object",
      "properties": {"path": {"type": "string"}, "patches": {"type": "object"}},
      "required": ["path", "patches"]
    }
  })json"));
  // Takes "source" and "destination" rather than "path", because two files are involved.
  list.push_back(definition(R"json({
    "name": "clone_set_file",
    "description": "Duplicate an existing .set file to a new path",
    "inputSchema": {
      "type": "object",
      "properties": {"source": {"type": "string"}, "destination": {"type": "string"}},
      "required": ["source", "destination"]
    }
  })json"));
  // Both files are required; "file_a" and "file_b" let a client tell the two sides of the
  // comparison apart.
  list.push_back(definition(R"json({
    "name": "diff_set_files",
    "description": "Compare two .set files and return differences",
    "inputSchema": {
      "type": "object",
      "properties": {"file_a": {"type": "string"}, "file_b": {"type": "string"}},
      "required": ["file_a", "file_b"]
    }
  })json"));
  list.push_back(definition(R"json({
    "name": "describe_sweep",
    "description": "List the parameters being swept in a .set file",
    "inputSchema": {"type": "object", "properties": {"path": {"type": "string"}}, "required": ["path"]}
  })json"));
  // The one .set file tool without arguments: the schema names no properties, so a client cannot
  // point it at another directory.
  list.push_back(definition(R"json({
    "name": "list_set_files",
    "description": "List all .set files in the tester profiles directory",
    "inputSchema": {"type": "object"}
  })json"));
  // The best pass reaches this tool through "params", as the schema has no argument naming an
  // optimization job or report. The key is "params", not the "parameters" of write_set_file.
  list.push_back(definition(R"json({
    "name": "set_from_optimization",
    "description": "Generate a .set file from optimization best pass results",
    "inputSchema": {
      "type": "object",
      "properties": {"path": {"type": "string"}, "params": {"type": "object"}},
      "required": ["path", "params"]
    }
  })json"));

  // The report tools close the catalog with 18 entries, the largest group that comes from builder
  // functions.
  list.push_back(reports::tool_list_reports());
  list.push_back(reports::tool_search_reports());
  list.push_back(reports::tool_get_latest_report());
  list.push_back(reports::tool_prune_reports());
  list.push_back(reports::tool_tail_log());
  list.push_back(reports::tool_archive_report());
  // archive_report and archive_all_reports are separate entries, so a client picks the scope by
  // tool name.
  list.push_back(reports::tool_archive_all_reports());
  list.push_back(reports::tool_get_history());
  list.push_back(reports::tool_promote_to_baseline());
  list.push_back(reports::tool_annotate_history());
  list.push_back(reports::tool_get_report_by_id());
  list.push_back(reports::tool_get_reports_summary());
  list.push_back(reports::tool_get_best_reports());
  // The searches by tags, date range and notes are tools of their own beside the general
  // search_reports.
  list.push_back(reports::tool_search_reports_by_tags());
  list.push_back(reports::tool_search_reports_by_date_range());
  list.push_back(reports::tool_search_reports_by_notes());
  list.push_back(reports::tool_get_reports_by_set_file());
  list.push_back(reports::tool_get_comparable_reports());

  // `list` refers into this local value and must not be used past this point. Returning the local
  // by name moves it or builds it in place, so the catalog is not copied.
  return tools;
}

}  // namespace pellonex::tools::definitions
