/*
 * Describes the four optimization job tools to clients, each as one JSON literal handed to
 * definition() and returned as a Json value. The compiler sees only a string, so a slip in the
 * JSON goes unnoticed by the build. The functions share no state and can be called in any order.
 */
#include "tools/definitions/optimization.h"

#include "tools/definitions/definition.h"

namespace pellonex::tools::definitions::optimization {

// The handler also reads "leverage" and "currency", which the schema leaves out.
Json tool_run_optimization() {
  // Symbol and deposit are the two listed properties left out of "required", so a call without
  // them still fits the schema.
  return definition(R"json({
    "name": "run_optimization",
    "description": "Launch MT5 genetic parameter optimization",
    "inputSchema": {
      "type": "object",
      "properties": {
        "expert": {"type": "string"},
        "set_file": {"type": "string"},
        "symbol": {"type": "string"},
        "from_date": {"type": "string"},
        "to_date": {"type": "string"},
        "deposit": {"type": "integer"}
      },
      "required": ["expert", "set_file", "from_date", "to_date"]
    }
  })json");
}

Json tool_get_optimization_status() {
  return definition(R"json({
    "name": "get_optimization_status",
    "description": "Check progress of a running optimization job",
    "inputSchema": {
      "type": "object",
      "properties": {
        "job_id": {"type": "string"}
      },
      "required": ["job_id"]
    }
  })json");
}

// Nothing is required, so a call may name a job, a report file, both or neither.
Json tool_get_optimization_results() {
  return definition(R"json({
    "name": "get_optimization_results",
    "description": "Parse completed MT5 optimization results",
    "inputSchema": {
      "type": "object",
      "properties": {
        "job_id": {"type": "string"},
        "report_file": {"type": "string"},
        "dd_threshold": {"type": "number"},
        "top_n": {"type": "integer"}
      }
    }
  })json");
}

Json tool_list_jobs() {
  return definition(R"json({
    "name": "list_jobs",
    "description": "List running and completed optimization jobs",
    "inputSchema": {"type": "object"}
  })json");
}

}  // namespace pellonex::tools::definitions::optimization
