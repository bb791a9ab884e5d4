#include "tools/handlers/utility.h"

#include "analytics/report_folder_summaries.h"
#include "compile/project_files.h"
#include "compile/project_templates.h"
#include "compile/set_template.h"
#include "compile/syntax_check.h"
#include "diagnostics/crash_info.h"
#include "diagnostics/host_resources.h"
#include "diagnostics/symbol_history.h"
#include "diagnostics/terminal_logs.h"
#include "diagnostics/terminal_processes.h"
#include "diagnostics/terminal_setup.h"
#include "diagnostics/wine_prefix.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/text.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

namespace pellonex::tools::handlers::utility {
namespace {

// Returns a reference into config, so config must outlive its use. Only an unset folder is
// refused; whether the folder exists on disk is not tested here.
const std::string& require_terminal_dir(const Config& config) {
  if (!config.terminal_dir) throw Error("MT5 directory not configured");
  return *config.terminal_dir;
}

// The process id kill_mt5_process is to stop, given as text or as a JSON
// number; none (every terminal process) when it is absent or empty. Any
// other type is refused: taken for absent it would stop every terminal. A
// number that is no process id (negative, fractional) keeps its own text,
// which matches no process rather than every one.
std::optional<std::string> pid_argument(const Json& args) {
  const Json* value =
      strict_arg(args, "pid", "a string or a number", [](const Json& v) { return v.is_string() || v.is_number(); });
  if (!value) return std::nullopt;
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  }
  if (const auto number = arg_u64(args, "pid")) return std::to_string(*number);
  return dump_compact(*value);
}

}  // namespace

// ---- Wine and the Wine prefix ----------------------------------------------

Json handle_diagnose_wine(const Config& config, const Json&) {
  // Errors found set the error mark, but the whole diagnosis is still sent, so the client sees
  // what did work as well.
  const auto diagnosis = diagnostics::diagnose_wine(config);
  return json_result(to_json(diagnosis), !diagnosis.errors.empty());
}

Json handle_get_wine_prefix_info(const Config& config, const Json&) {
  return json_result(to_json(diagnostics::wine_prefix_info(require_terminal_dir(config))), false);
}

// ---- The terminal's logs -----------------------------------------------------

Json handle_get_mt5_logs(const Config& config, const Json& args) {
  // Checked before the other arguments, so an unconfigured terminal is reported whatever else the
  // call holds. Without arguments the tail covers 100 lines of the "terminal" log, and an absent
  // search is handed on as an empty optional.
  const std::string& terminal_dir = require_terminal_dir(config);
  const std::string log_type = arg_string(args, "log_type").value_or("terminal");
  const std::uint64_t lines = arg_u64(args, "lines").value_or(100);
  return json_result(to_json(diagnostics::read_log_tail(terminal_dir, log_type, lines, arg_string(args, "search"))),
                     false);
}

Json handle_search_mt5_errors(const Config& config, const Json& args) {
  const std::string& terminal_dir = require_terminal_dir(config);
  // Defaults to the last 24 hours and a limit of 50 errors; the two limits are independent
  // arguments.
  const std::uint64_t hours_back = arg_u64(args, "hours_back").value_or(24);
  const std::uint64_t max_errors = arg_u64(args, "max_errors").value_or(50);
  return json_result(to_json(diagnostics::search_terminal_errors(terminal_dir, hours_back, max_errors)), false);
}

// ---- Terminal status, processes and host resources -----------------------

Json handle_check_mt5_status(const Config& config) {
  const auto status = diagnostics::check_terminal_status(config);
  // A terminal that is not ready answers "success": false, a failure.
  return json_result(to_json(status), !status.ready());
}

Json handle_check_mt5_process(const Config&, const Json&) {
  return json_result(to_json(diagnostics::check_terminal_processes()), false);
}

Json handle_kill_mt5_process(const Config&, const Json& args) {
  const auto pid = pid_argument(args);
  const bool force = strict_bool(args, "force").value_or(false);
  const auto report = diagnostics::kill_terminal_processes(pid, force);
  return json_result(to_json(report), !report.failed.empty());
}

Json handle_check_system_resources(const Config& config, const Json&) {
  return json_result(to_json(diagnostics::check_system_resources(diagnostics::resources_folder(config))), false);
}

// ---- Terminal configuration and symbol history ---------------------------

Json handle_validate_mt5_config(const Config& config, const Json&) {
  // An unset folder throws, whereas errors found in the configuration come back as a marked answer
  // with the complete check.
  const auto check = diagnostics::validate_terminal_config(require_terminal_dir(config));
  return json_result(to_json(check), !check.errors.empty());
}

Json handle_check_symbol_data_status(const Config& config, const Json& args) {
  // The symbol passes through the same helper as path arguments, while the dates are required as
  // strings and handed on as text without being parsed here.
  const std::string symbol = require_path(args, "symbol", "symbol is required");
  const std::string from_date = require_string(args, "from_date", "from_date is required");
  const std::string to_date = require_string(args, "to_date", "to_date is required");
  return json_result(to_json(diagnostics::check_symbol_data(config, symbol, from_date, to_date)), false);
}

// ---- Backtest crash inspection ---------------------------------------------

Json handle_get_backtest_crash_info(const Config& config, const Json& args) {
  // The two inspections are independent. Without report_dir no folder is inspected and
  // crashes_found keeps its initial value; the count of recent failures runs unless check_recent
  // is false and looks back 6 hours by default.
  diagnostics::CrashInfo info;
  if (const auto report_dir = arg_path(args, "report_dir"))
    info.crashes_found = diagnostics::inspect_report_folder(*report_dir);
  // The reports folder the pipeline writes its runs into, whatever the
  // server's working folder is.
  if (arg_bool(args, "check_recent").value_or(true))
    info.recent_failures =
        diagnostics::count_recent_failures(config.reports_dir_path(), arg_u64(args, "hours_back").value_or(6));
  // Must follow the folder inspection, since the patterns are drawn from crashes_found alone. The
  // recent failures do not enter into them.
  info.common_patterns = diagnostics::common_patterns(info.crashes_found);
  return json_result(to_json(info), false);
}

// ---- Projects and report folders -------------------------------------------

namespace {

constexpr std::uint64_t kDefaultHistoryLimit = 10;

// No findings gives null rather than an empty array, so clients must expect either form. The
// severity is the caller's label, the same for the whole list.
Json findings_json(const std::vector<SyntaxFinding>& findings, const char* severity) {
  if (findings.empty()) return nullptr;
  Json list = Json::array();
  for (const SyntaxFinding& f : findings)
    list.push_back({{"line", f.line}, {"message", f.message}, {"severity", severity}});
  return list;
}

Json input_json(const InputDeclaration& input) {
  return Json{{"default", input.default_value},
              {"description", input.description ? Json(*input.description) : Json(nullptr)},
              {"name", input.name},
              {"type", input.type}};
}

}  // namespace

Json handle_get_backtest_history(const Config& config, const Json& args) {
  // The order of the braces matters: expert comes first, then symbol. A filter not given stays an
  // empty optional.
  HistoryFilters filters{arg_string(args, "expert"), arg_string(args, "symbol")};
  const std::uint64_t limit = arg_u64(args, "limit").value_or(kDefaultHistoryLimit);
  return json_result(backtest_history(config.reports_dir_path(), filters, limit), false);
}

Json handle_compare_backtests(const Config&, const Json& args) {
  const Json* dirs = arg(args, "report_dirs");
  // A missing or non-array value throws, while an array with fewer than two entries returns an
  // answer marked as an error. So [] and ["a"] get the message below, and two entries go on to the
  // comparison.
  if (!dirs || !dirs->is_array()) throw Error("report_dirs array is required");
  if (dirs->size() < 2)
    return json_result(Json{{"error", "At least 2 report directories required for comparison"}}, true);
  // The result of checked_path is unused, so the call serves only to stop the comparison by
  // throwing. Strings are picked out first because get_ref on another type would throw an error of
  // its own.
  for (const Json& dir : *dirs)
    if (dir.is_string()) checked_path(dir.get_ref<const std::string&>(), "report_dirs");
  return json_result(compare_report_folders(*dirs), false);
}

Json handle_init_project(const Config& config, const Json& args) {
  const std::string name = require_path(args, "name", "name is required");
  if (contains(name, "/")) fail("Project name must not contain '/': {}", name);
  // The skeleton replaces files of the same names in the project folder.
  const std::string template_name = strict_string(args, "template").value_or("basic");
  const std::string folder = project_folder(config);
  const ProjectSkeleton files = write_project_skeleton(folder, name, ea_template_named(template_name));
  return json_result(Json{{"created_files", {utf8_lossy(files.source_path), utf8_lossy(files.readme_path)}},
                          {"hint", "Edit " + name + ".mq5 to implement your strategy, then compile with compile_ea"},
                          {"project_name", name},
                          {"success", true},
                          {"template", template_name}},
                     false);
}

Json handle_validate_ea_syntax(const Config&, const Json& args) {
  const std::string path = require_path(args, "path", "path is required");
  const SyntaxReport report = check_ea_syntax(read_utf8_file(path));
  // Errors alone decide. A file with no errors and three warnings is valid: errors is null,
  // warnings lists three entries, and success and valid are both true. The error mark is the
  // opposite of valid.
  const bool valid = report.errors.empty();
  return json_result(Json{{"checks",
                           {{"has_on_deinit", report.has_on_deinit},
                            {"has_on_init", report.has_on_init},
                            {"has_on_tick", report.has_on_tick},
                            {"lines", report.lines}}},
                          {"errors", findings_json(report.errors, "error")},
                          {"hint", valid ? "Syntax looks good. Run compile_ea for full compilation check."
                                         : "Fix errors before compiling."},
                          {"path", path},
                          {"success", valid},
                          {"valid", valid},
                          {"warnings", findings_json(report.warnings, "warning")}},
                     !valid);
}

Json handle_create_set_template(const Config& config, const Json& args) {
  const std::string ea = require_path(args, "ea", "ea is required");
  // The template replaces a file at its path.
  const SetTemplateFile file = write_set_template(config, ea, strict_path(args, "output_path"));
  Json inputs = Json::array();
  for (const InputDeclaration& input : file.inputs) inputs.push_back(input_json(input));
  return json_result(
      Json{{"ea", ea},
           {"hint", "Edit .set file to modify parameter values, then use with run_backtest set_file=..."},
           {"inputs", std::move(inputs)},
           {"inputs_found", file.inputs.size()},
           {"set_file", utf8_lossy(file.path)},
           {"success", true}},
      false);
}

Json handle_export_report(const Config&, const Json& args) {
  const std::string report_dir = require_path(args, "report_dir", "report_dir is required");
  // The export replaces a file at its path.
  const std::string format = strict_path(args, "format").value_or("csv");
  const std::string written = export_report_file(report_dir, format, strict_path(args, "output_path"));
  return json_result(Json{{"format", format},
                          {"hint", "Exported report ready for analysis or sharing."},
                          {"output_file", utf8_lossy(written)},
                          {"source", report_dir},
                          {"success", true}},
                     false);
}

}  // namespace pellonex::tools::handlers::utility
