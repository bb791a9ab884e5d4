/*
 * Checks the names a run is built from and turns its record into JSON. FilePaths::in_report_dir
 * only composes paths, without touching the disk; PipelineMetadata carries them in `files`, and
 * to_pretty_json prints what to_json builds.
 */
#include "models/report.h"

#include "support/error.h"
#include "support/paths.h"

namespace pellonex {

void check_run_name(std::string_view what, std::string_view value) {
  if (!is_plain_name(value))
    fail("Invalid {} '{}': it must be a plain name without '/', '\\', line breaks or NUL, and not '.' or '..'", what,
         value);
}

FilePaths FilePaths::in_report_dir(const std::string& report_dir) {
  // Positional initialisation: the order must follow the fields declared in FilePaths.
  return FilePaths{path_join(report_dir, "metrics.json"), path_join(report_dir, "analysis.json"),
                   path_join(report_dir, "deals.csv"), path_join(report_dir, "deals.json")};
}

OrderedJson PipelineMetadata::to_json() const {
  OrderedJson files_json = OrderedJson::object();
  files_json["metrics"] = files.metrics;
  files_json["analysis"] = files.analysis;
  files_json["deals_csv"] = files.deals_csv;
  files_json["deals_json"] = files.deals_json;

  // OrderedJson keeps insertion order, so the order of these assignments is the key order in the
  // file.
  OrderedJson j = OrderedJson::object();
  j["expert"] = expert;
  j["symbol"] = symbol;
  j["timeframe"] = timeframe;
  j["from_date"] = from_date;
  j["to_date"] = to_date;
  j["deposit"] = deposit;
  j["currency"] = currency;
  j["model"] = model;
  j["leverage"] = leverage;
  // Without a set file the key is still written, as null.
  j["set_file"] = set_file ? OrderedJson(*set_file) : OrderedJson(nullptr);
  j["report_dir"] = report_dir;
  j["duration_seconds"] = duration_seconds;
  j["files"] = std::move(files_json);
  return j;
}

std::string PipelineMetadata::to_pretty_json() const { return dump_pretty(to_json()); }

}  // namespace pellonex
