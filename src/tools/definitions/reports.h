// Catalog definitions of the report registry tools and the job-log tail.
#pragma once

#include "support/json.h"

namespace pellonex::tools::definitions::reports {

// Each call returns its definition by value, so a caller may change or move what it gets without
// affecting later calls.
Json tool_list_reports();
Json tool_search_reports();
Json tool_get_latest_report();
Json tool_prune_reports();
Json tool_tail_log();
Json tool_archive_report();
Json tool_archive_all_reports();
Json tool_get_history();
Json tool_promote_to_baseline();
Json tool_annotate_history();
Json tool_get_report_by_id();
Json tool_get_reports_summary();
Json tool_get_best_reports();
Json tool_search_reports_by_tags();
// Filters on the period that was tested, unlike the creation-date filter of search_reports.
Json tool_search_reports_by_date_range();
Json tool_search_reports_by_notes();
Json tool_get_reports_by_set_file();
Json tool_get_comparable_reports();

}  // namespace pellonex::tools::definitions::reports
