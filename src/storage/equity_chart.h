// The equity chart of a registered run, handed to the client as Base64 text:
// "equity.png" in the run's chart folder, or else the tester's own image of
// the run, "<report id>.png", which the pipeline moves there.
#pragma once

#include <optional>
#include <string>

namespace pellonex {

// Exactly one of the two is set: the image's Base64 text, or why there is
// none ("equity.png not found in charts_dir", "Failed to read chart: {}").
// The bytes are not checked to be a PNG image.
struct EquityChart {
  std::optional<std::string> base64;
  std::optional<std::string> error;
};

EquityChart load_equity_chart(const std::string& charts_dir, const std::string& report_id);

}  // namespace pellonex
