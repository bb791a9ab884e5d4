#include "storage/equity_chart.h"

#include "support/base64.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/paths.h"

namespace pellonex {

EquityChart load_equity_chart(const std::string& charts_dir) {
  const std::string path = path_join(charts_dir, "equity.png");
  EquityChart chart;
  if (!path_exists(path)) {
    chart.error = "equity.png not found in charts_dir";
    return chart;
  }
  try {
    chart.base64 = base64_encode(read_file(path));
  } catch (const Error& e) {
    // Also a folder of that name, or a file replaced between the two steps.
    chart.error = std::string("Failed to read chart: ") + e.what();
  }
  return chart;
}

}  // namespace pellonex
