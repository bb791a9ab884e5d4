/*
 * Turns the JSON arguments of a tool call into calls to the report, project and syntax-check
 * modules, and packs what they return into a json_result. The handlers share no state, so they can
 * run in any order. The second argument of json_result is true when the outcome is a failure.
 * Missing required arguments leave as exceptions, while too few report folders or syntax errors
 * come back as results with that flag set.
 */
#include "tools/handlers/utility_projects.h"

#include "analytics/report_folder_summaries.h"
#include "compile/project_files.h"
#include "compile/project_templates.h"
#include "compile/set_template.h"
#include "compile/syntax_check.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/text.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

namespace pellonex::tools::handlers::utility {
namespace {

constexpr std::uint64_t kDefaultHistoryLimit = 10;

// An empty list becomes null, not [], so a client has to test for null before iterating. Errors
// and warnings arrive in separate lists of one type, so the caller supplies the severity.
Json findings_json(const std::vector<SyntaxFinding>& findings, const char* severity) {
  if (findings.empty()) return nullptr;
  Json list = Json::array();
  for (const SyntaxFinding& f : findings)
    list.push_back({{"line", f.line}, {"message", f.message}, {"severity", severity}});
  return list;
}

// A missing description is written as null, which keeps the key present. Both arms of the
// conditional must be Json for it to compile.
Json input_json(const InputDeclaration& input) {
  return Json{{"default", input.default_value},
              {"description", input.description ? Json(*input.description) : Json(nullptr)},
              {"name", input.name},
              {"type", input.type}};
}

}  // namespace

Json handle_get_backtest_history(const Config& config, const Json& args) {
  // The filters are set by position, expert then symbol; swapping them would still compile.
  HistoryFilters filters{arg_string(args, "expert"), arg_string(args, "symbol")};
  const std::uint64_t limit = arg_u64(args, "limit").value_or(kDefaultHistoryLimit);
  return json_result(backtest_history(config.reports_dir_path(), filters, limit), false);
}

Json handle_compare_backtests(const Config&, const Json& args) {
  const Json* dirs = arg(args, "report_dirs");
  // A missing or non-array argument throws, whereas a short array gets an error result below.
  if (!dirs || !dirs->is_array()) throw Error("report_dirs array is required");
  if (dirs->size() < 2)
    return json_result(Json{{"error", "At least 2 report directories required for comparison"}}, true);
  return json_result(compare_report_folders(*dirs), false);
}

Json handle_init_project(const Config& config, const Json& args) {
  const std::string name = require_string(args, "name", "name is required");
  // The name goes into the file names under the project folder, where a '/' would lead into
  // another directory, so this must run before anything is written.
  if (contains(name, "/")) fail("Project name must not contain '/': {}", name);
  const std::string template_name = arg_string(args, "template").value_or("basic");
  const std::string folder = project_folder(config);
  // ea_template_named is evaluated before write_project_skeleton starts, so a throw there leaves
  // no files behind.
  const ProjectSkeleton files = write_project_skeleton(folder, name, ea_template_named(template_name));
  return json_result(Json{{"created_files", {utf8_lossy(files.source_path), utf8_lossy(files.readme_path)}},
                          {"hint", "Edit " + name + ".mq5 to implement your strategy, then compile with compile_ea"},
                          {"project_name", name},
                          {"success", true},
                          {"template", template_name}},
                     false);
}

Json handle_validate_ea_syntax(const Config&, const Json& args) {
  const std::string path = require_string(args, "path", "path is required");
  const SyntaxReport report = check_ea_syntax(read_utf8_file(path));
  // Warnings do not affect the verdict. One error gives success false, valid false and the failure
  // flag true.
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
  const std::string ea = require_string(args, "ea", "ea is required");
  const SetTemplateFile file = write_set_template(config, ea, arg_string(args, "output_path"));
  Json inputs = Json::array();
  for (const InputDeclaration& input : file.inputs) inputs.push_back(input_json(input));
  // The count comes from file.inputs because the JSON array is moved from in this same expression.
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
  const std::string report_dir = require_string(args, "report_dir", "report_dir is required");
  const std::string format = arg_string(args, "format").value_or("csv");
  // The returned path is what the client sees, so it learns the location even when output_path was
  // omitted.
  const std::string written = export_report_file(report_dir, format, arg_string(args, "output_path"));
  return json_result(Json{{"format", format},
                          {"hint", "Exported report ready for analysis or sharing."},
                          {"output_file", utf8_lossy(written)},
                          {"source", report_dir},
                          {"success", true}},
                     false);
}

}  // namespace pellonex::tools::handlers::utility
