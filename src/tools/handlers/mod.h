// The tool router and the helpers every handler family shares.
//
// Handler contract: `Json handle_<tool>(...)` taking the session's Config,
// the call's "arguments" value, or both in that order. It returns the tool
// result object it built (expected negative outcomes included, with
// "isError" true) and throws Error for the failures that the dispatcher
// reports as "Tool execution failed: {}".
#pragma once

#include "models/config.h"
#include "support/json.h"
#include "support/time.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellonex::tools::handlers {

// {"content": [{"type": "text", "text": text}], "isError": is_error}
Json tool_result(std::string text, bool is_error);
// The compact JSON text of `value` as a tool result.
Json json_result(const Json& value, bool is_error);

// run_backtest's default date range: the first and the last day of the
// previous calendar month in UTC, as "%Y.%m.%d" (on 5 January 2026:
// 2025.12.01 and 2025.12.31).
std::pair<std::string, std::string> past_complete_month();
std::pair<std::string, std::string> past_complete_month(SystemTime now);

// Runs one handler call and gives its value unchanged; an error it throws
// becomes {"Tool execution failed: {}", isError true} with the error's own
// (outermost) message, never the causes beneath it.
Json run_tool_call(const std::function<Json()>& call);

class ToolHandler {
 public:
  // Runs the handler routed under exactly `name` (whole text, byte for byte);
  // a name without one gives the "Tool '{}' not implemented" result as an
  // ordinary value. Handler errors propagate.
  static Json handle(const std::string& name, const Json& arguments, const Config& config);
  // The routed names, in the table's order.
  static std::vector<std::string> routed_names();
};

}  // namespace pellonex::tools::handlers
