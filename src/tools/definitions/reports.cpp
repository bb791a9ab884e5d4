/*
 * Supplies the catalog entries for finding, reading, archiving, deleting and annotating backtest
 * reports, plus one for tailing a job log. Each function passes a raw JSON literal to definition()
 * and returns the result; none takes input, touches a report or depends on another. What a client
 * may send is set out here, apart from the handlers that act on it. Optional arguments are the
 * ones missing from "required", and a "default" in JSON Schema only informs the client: it fills
 * in no value, so it has to agree with what the handler does when the argument is absent.
 */
#include "tools/definitions/reports.h"

#include "tools/definitions/definition.h"

namespace pellonex::tools::definitions::reports {

Json tool_list_reports() {
  // The json tag in the raw string delimiter is needed: the limit's description ends in a
  // parenthesis followed by a quote, which would close an untagged raw literal early.
  return definition(R"json({
    "name": "list_reports",
    "description": "List most recent backtest reports from the central registry (SQLite). Returns id, metrics, set file, chart paths.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "limit": {"type": "integer", "description": "Max results (default 30)"}
      }
    }
  })json");
}

// With no "required" list an empty object is a valid call. Expert is advertised as a substring
// match but symbol and timeframe as exact ones, so "XAUUSD" is not meant to find "XAUUSDc".
// Verdict is a plain string here, so the schema itself does not hold it to the three values that
// annotate_history lists.
Json tool_search_reports() {
  return definition(R"json({
    "name": "search_reports",
    "description": "Search backtest history with filters. All filters are optional and combinable.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "expert": {"type": "string", "description": "EA name substring match"},
        "symbol": {"type": "string", "description": "Exact symbol, e.g. XAUUSD"},
        "timeframe": {"type": "string", "description": "Exact timeframe, e.g. M5"},
        "after": {"type": "string", "description": "ISO8601 date — only reports created after this"},
        "min_profit": {"type": "number", "description": "Minimum net profit"},
        "max_dd": {"type": "number", "description": "Maximum drawdown %"},
        "verdict": {"type": "string", "description": "Only reports with this verdict (pass, fail, marginal)"},
        "limit": {"type": "integer", "default": 50}
      }
    }
  })json");
}

// Takes no report ID, so it can be called with no arguments at all; sending include_chart as false
// asks for the report without the base64 image, which keeps the reply small.
Json tool_get_latest_report() {
  return definition(R"json({
    "name": "get_latest_report",
    "description": "Get the latest backtest report with full details and equity chart image",
    "inputSchema": {
      "type": "object",
      "properties": {
        "include_chart": {"type": "boolean", "default": true, "description": "Include equity chart as base64 PNG (default: true)"}
      }
    }
  })json");
}

// The handler's "dry_run" is not advertised.
Json tool_prune_reports() {
  // keep_last is optional and no default is given, so the number kept by a bare call is the
  // handler's choice.
  return definition(R"json({
    "name": "prune_reports",
    "description": "Delete old backtest report directories",
    "inputSchema": {
      "type": "object",
      "properties": {
        "keep_last": {"type": "integer"}
      }
    }
  })json");
}

// job_id and file are both optional, so the schema accepts either, both or neither; lines counts
// from the end of the log.
Json tool_tail_log() {
  return definition(R"json({
    "name": "tail_log",
    "description": "Stream the last N lines of a job log",
    "inputSchema": {
      "type": "object",
      "properties": {
        "job_id": {"type": "string"},
        "file": {"type": "string"},
        "lines": {"type": "integer", "default": 50}
      }
    }
  })json");
}

Json tool_archive_report() {
  return definition(R"json({
    "name": "archive_report",
    "description": "Compress a backtest report directory to tar.gz",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_dir": {"type": "string"},
        "delete_after": {"type": "boolean"}
      },
      "required": ["report_dir"]
    }
  })json");
}

Json tool_archive_all_reports() {
  return definition(R"json({
    "name": "archive_all_reports",
    "description": "Archive all old reports except the N most recent",
    "inputSchema": {
      "type": "object",
      "properties": {
        "keep_last": {"type": "integer"}
      }
    }
  })json");
}

// The EA filter is called "ea" here but "expert" in search_reports; the property names are what
// clients send, so renaming one breaks calls unless its handler changes too.
Json tool_get_history() {
  return definition(R"json({
    "name": "get_history",
    "description": "Retrieve backtest history for an EA or symbol",
    "inputSchema": {
      "type": "object",
      "properties": {
        "ea": {"type": "string"},
        "symbol": {"type": "string"},
        "verdict": {"type": "string"},
        "limit": {"type": "integer"}
      }
    }
  })json");
}

// The copy becomes the stored baseline that compare_baseline reads when a call brings no baseline
// object of its own.
Json tool_promote_to_baseline() {
  return definition(R"json({
    "name": "promote_to_baseline",
    "description": "Copy report metrics to config/baseline.json for future comparisons",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_dir": {"type": "string"}
      },
      "required": ["report_dir"]
    }
  })json");
}

// The handler's fallback "report_name" (used when "history_id" is absent) is
// not advertised.
Json tool_annotate_history() {
  // The enum limits verdict to three exact lower-case strings, so "Pass" does not fit the schema.
  // Notes, tags and verdict are each optional, so a call can send one of them alone.
  return definition(R"json({
    "name": "annotate_history",
    "description": "Add notes, tags or verdict to a history entry",
    "inputSchema": {
      "type": "object",
      "properties": {
        "history_id": {"type": "string"},
        "notes": {"type": "string"},
        "tags": {"type": "array", "items": {"type": "string"}},
        "verdict": {"type": "string", "enum": ["pass", "fail", "marginal"]}
      },
      "required": ["history_id"]
    }
  })json");
}

Json tool_get_report_by_id() {
  return definition(R"json({
    "name": "get_report_by_id",
    "description": "Get a specific report by its ID with full details and optional equity chart",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {"type": "string", "description": "Report ID (from list_reports or search_reports)"},
        "include_chart": {"type": "boolean", "default": true, "description": "Include equity chart as base64 PNG (default: true)"}
      },
      "required": ["id"]
    }
  })json");
}

Json tool_get_reports_summary() {
  return definition(R"json({
    "name": "get_reports_summary",
    "description": "Get aggregate statistics across reports - counts, averages by EA/symbol/timeframe/verdict",
    "inputSchema": {
      "type": "object",
      "properties": {
        "expert": {"type": "string", "description": "Filter by EA name substring"},
        "symbol": {"type": "string", "description": "Filter by exact symbol"},
        "timeframe": {"type": "string", "description": "Filter by exact timeframe"},
        "verdict": {"type": "string", "description": "Filter by verdict (pass/fail/marginal)"}
      }
    }
  })json");
}

// An empty call asks for the ten reports with the highest profit factor: sort_by is advertised as
// profit_factor, order as desc and limit as 10. Order does not follow the metric, so max_dd_pct
// with the default desc puts the deepest drawdowns first; asc is needed to get the mildest. Each
// default has to be one of its enum's values.
Json tool_get_best_reports() {
  return definition(R"json({
    "name": "get_best_reports",
    "description": "Get top N reports sorted by performance metric (profit factor, win rate, drawdown, etc.)",
    "inputSchema": {
      "type": "object",
      "properties": {
        "sort_by": {"type": "string", "default": "profit_factor", "enum": ["net_profit", "profit_factor", "max_dd_pct", "win_rate_pct", "sharpe_ratio", "recovery_factor", "total_trades"], "description": "Metric to sort by"},
        "order": {"type": "string", "default": "desc", "enum": ["asc", "desc"], "description": "Sort order (use 'asc' for drawdown, 'desc' for profit)"},
        "limit": {"type": "integer", "default": 10, "description": "Number of reports to return"},
        "expert": {"type": "string", "description": "Filter by EA name substring"},
        "symbol": {"type": "string", "description": "Filter by exact symbol"},
        "timeframe": {"type": "string", "description": "Filter by exact timeframe"},
        "verdict": {"type": "string", "description": "Filter by verdict"}
      }
    }
  })json");
}

// Sending ["production", "verified"] also finds a report that carries just one of the two. The
// example in the description uses single quotes because a bare double quote would end the JSON
// string.
Json tool_search_reports_by_tags() {
  return definition(R"json({
    "name": "search_reports_by_tags",
    "description": "Search reports by tags - at least one tag must match (OR logic)",
    "inputSchema": {
      "type": "object",
      "properties": {
        "tags": {"type": "array", "items": {"type": "string"}, "description": "Tags to search for (e.g., ['production', 'verified'])"},
        "limit": {"type": "integer", "default": 50}
      },
      "required": ["tags"]
    }
  })json");
}

// Two independent ranges: from_start and from_end bound the test's first day, to_start and to_end
// its last. Giving only from_start and to_end finds tests that lie wholly inside that span. These
// dates use the dotted form, while "after" in search_reports takes ISO8601 and looks at the
// creation time.
Json tool_search_reports_by_date_range() {
  return definition(R"json({
    "name": "search_reports_by_date_range",
    "description": "Search reports by backtest date range (from_date and to_date fields)",
    "inputSchema": {
      "type": "object",
      "properties": {
        "from_start": {"type": "string", "description": "From date >= this (YYYY.MM.DD)"},
        "from_end": {"type": "string", "description": "From date <= this (YYYY.MM.DD)"},
        "to_start": {"type": "string", "description": "To date >= this (YYYY.MM.DD)"},
        "to_end": {"type": "string", "description": "To date <= this (YYYY.MM.DD)"},
        "limit": {"type": "integer", "default": 50}
      }
    }
  })json");
}

Json tool_search_reports_by_notes() {
  return definition(R"json({
    "name": "search_reports_by_notes",
    "description": "Full-text search in report notes field (case-insensitive LIKE search)",
    "inputSchema": {
      "type": "object",
      "properties": {
        "query": {"type": "string", "description": "Search text (partial match)"},
        "limit": {"type": "integer", "default": 50}
      },
      "required": ["query"]
    }
  })json");
}

Json tool_get_reports_by_set_file() {
  return definition(R"json({
    "name": "get_reports_by_set_file",
    "description": "Find all reports that used a specific .set parameter file",
    "inputSchema": {
      "type": "object",
      "properties": {
        "set_file": {"type": "string", "description": "Set filename or partial path to match"},
        "limit": {"type": "integer", "default": 50}
      },
      "required": ["set_file"]
    }
  })json");
}

// Nothing is required here: either "report_id" or the three of expert,
// symbol and timeframe identify the reference, which a flat schema cannot say.
Json tool_get_comparable_reports() {
  // Passing the reference's own ID as exclude_id keeps it out of its list of matches.
  return definition(R"json({
    "name": "get_comparable_reports",
    "description": "Find reports comparable to a given report (same EA, symbol, timeframe) - useful for before/after analysis",
    "inputSchema": {
      "type": "object",
      "properties": {
        "report_id": {"type": "string", "description": "Reference report ID (if provided, uses its expert/symbol/timeframe)"},
        "expert": {"type": "string", "description": "EA name (required if report_id not provided)"},
        "symbol": {"type": "string", "description": "Symbol (required if report_id not provided)"},
        "timeframe": {"type": "string", "description": "Timeframe (required if report_id not provided)"},
        "exclude_id": {"type": "string", "description": "Exclude this report ID from results"},
        "limit": {"type": "integer", "default": 20}
      }
    }
  })json");
}

}  // namespace pellonex::tools::definitions::reports
