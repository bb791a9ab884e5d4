#include "storage/equity_chart.h"

#include "support/base64.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"

namespace pellonex {
namespace {

// The chart file of the run, when one of its two names is there.
std::optional<std::string> chart_path(const std::string& charts_dir, const std::string& report_id) {
  std::string path = path_join(charts_dir, "equity.png");
  if (path_exists(path)) return path;
  // The id becomes a file name only when it is one: a row holding "/" or
  // NUL in its id never leads the read out of the chart folder.
  if (report_id.empty() || !is_one_component(report_id)) return std::nullopt;
  path = path_join(charts_dir, report_id + ".png");
  if (path_exists(path)) return path;
  return std::nullopt;
}

}  // namespace

EquityChart load_equity_chart(const std::string& charts_dir, const std::string& report_id) {
  EquityChart chart;
  const auto path = chart_path(charts_dir, report_id);
  if (!path) {
    chart.error = "equity.png not found in charts_dir";
    return chart;
  }
  try {
    chart.base64 = base64_encode(read_file(*path));
  } catch (const Error& e) {
    // Also a folder of that name, or a file replaced between the two steps.
    chart.error = std::string("Failed to read chart: ") + e.what();
  }
  return chart;
}

}  // namespace pellonex
