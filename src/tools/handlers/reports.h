// The report tools: registered backtest runs in the report database, their
// report folders, the baseline file, the archive folder and job logs.
#pragma once

#include "models/config.h"
#include "support/json.h"

namespace pellonex::tools::handlers::reports {

// The newest run in full, with its equity chart.
Json handle_get_latest_report(const Config& config, const Json& args);
// The latest runs, newest first, with the number of all registered runs.
Json handle_list_reports(const Json& args);
// Runs passing up to seven filters, newest first.
Json handle_search_reports(const Json& args);
// Deletes the folders and rows of all but the newest runs.
Json handle_prune_reports(const Config& config, const Json& args);
// The last lines of a job's log or of a text file, as plain text.
Json handle_tail_log(const Config& config, const Json& args);
// Packs one report folder into the archive folder.
Json handle_archive_report(const Config& config, const Json& args);
// Packs every report folder but the newest.
Json handle_archive_all_reports(const Config& config, const Json& args);
// Copies a run's metrics.json to the baseline file.
Json handle_promote_to_baseline(const Config& config, const Json& args);
// The runs of one expert, symbol or verdict, with the number of all runs.
Json handle_get_history(const Json& args);
// Sets a run's notes, tags and verdict.
Json handle_annotate_history(const Json& args);
// One run in full, with its equity chart.
Json handle_get_report_by_id(const Config& config, const Json& args);
// Counts, averages and success rates over the filtered runs.
Json handle_get_reports_summary(const Json& args);
// Runs ranked by one metric.
Json handle_get_best_reports(const Json& args);
// Runs carrying any of several tags.
Json handle_search_reports_by_tags(const Json& args);
// Runs whose tested period lies within the bounds.
Json handle_search_reports_by_date_range(const Json& args);
// Runs whose notes contain a text.
Json handle_search_reports_by_notes(const Json& args);
// Runs that used a .set file.
Json handle_get_reports_by_set_file(const Json& args);
// Runs of the same expert, symbol and timeframe as a reference run.
Json handle_get_comparable_reports(const Json& args);

}  // namespace pellonex::tools::handlers::reports
