/*
 * Answers the .set file tools: a handler checks its JSON arguments, makes one call into the
 * optimization namespace and wraps what comes back with json_result. Arguments are read before
 * that call, so an unusable object argument throws before a file is touched. Nothing is caught
 * here, so an exception from the called function leaves the handler too. The handlers share no
 * state and may be called in whatever order the client likes.
 */
#include "tools/handlers/setfiles.h"

#include "optimization/set_file.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

namespace pellonex::tools::handlers::setfiles {
namespace set = pellonex::optimization;
namespace {

// Gives back a reference into args rather than a copy, so the result must not outlive args. A
// missing key and a value of another type, such as an array, end in the same Error with the
// caller's message.
const Json& require_object(const Json& args, std::string_view key, const char* message) {
  const Json* value = arg(args, key);
  if (!value || !value->is_object()) throw Error(message);
  return *value;
}

}  // namespace

Json handle_read_set_file(const Json& args) {
  const std::string path = require_path(args, "path", "path is required");
  return json_result(Json{{"parameters", set::read_set_parameters(path)}, {"path", path}}, false);
}

Json handle_write_set_file(const Json& args) {
  const std::string path = require_path(args, "path", "path is required");
  const Json& parameters = require_object(args, "parameters", "parameters object is required");
  // The count reported is the one the writer returns, not the size of the object passed in.
  const std::size_t written = set::write_set_parameters(path, parameters);
  return json_result(Json{{"parameters_written", written}, {"path", path}, {"success", true}}, false);
}

Json handle_patch_set_file(const Json& args) {
  const std::string path = require_path(args, "path", "path is required");
  const Json& patches = require_object(args, "patches", "patches object is required");
  const std::size_t patched = set::patch_set_file(path, patches);
  return json_result(Json{{"parameters_patched", patched}, {"path", path}, {"success", true}}, false);
}

Json handle_clone_set_file(const Json& args) {
  const std::string source = require_path(args, "source", "source is required");
  const std::string destination = require_path(args, "destination", "destination is required");
  set::clone_set_file(source, destination);
  return json_result(Json{{"destination", destination}, {"source", source}, {"success", true}}, false);
}

Json handle_diff_set_files(const Json& args) {
  const std::string file_a = require_path(args, "file_a", "file_a is required");
  const std::string file_b = require_path(args, "file_b", "file_b is required");
  Json differences = Json::array();
  // A line beyond the end of one file stands as null on that side.
  auto line_or_null = [](const std::optional<std::string>& line) { return line ? Json(*line) : Json(nullptr); };
  for (const auto& d : set::diff_set_files(file_a, file_b))
    differences.push_back(
        Json{{"file_a", line_or_null(d.file_a)}, {"file_b", line_or_null(d.file_b)}, {"line", d.line}});
  // Taken before the array is moved into the answer. Braced initialisers are evaluated left to
  // right, so a size read beside total_differences would come from the moved-from array.
  const std::size_t total = differences.size();
  return json_result(Json{{"differences", std::move(differences)},
                          {"file_a", file_a},
                          {"file_b", file_b},
                          {"total_differences", total}},
                     false);
}

Json handle_set_from_optimization(const Json& args) {
  const std::string path = require_path(args, "path", "path is required");
  const Json& params = require_object(args, "params", "params is required");
  // Answers in the same form as handle_write_set_file, but reads its object from "params" and
  // hands it to a different writer.
  const std::size_t written = set::write_set_from_params(path, params);
  return json_result(Json{{"parameters_written", written}, {"path", path}, {"success", true}}, false);
}

Json handle_describe_sweep(const Json& args) {
  const std::string path = require_path(args, "path", "path is required");
  // Starts as an object so that a file without sweeps answers {} and not null. Entries are keyed
  // by parameter name, so a name given twice would keep its last range.
  Json sweeps = Json::object();
  for (const auto& [name, range] : set::describe_sweep(path))
    sweeps[name] = Json{{"from", range.from}, {"step", range.step}, {"to", range.to}};
  return json_result(Json{{"path", path}, {"success", true}, {"sweep_params", std::move(sweeps)}}, false);
}

Json handle_list_set_files(const Config& config) {
  Json files = Json::array();
  for (const auto& e : set::list_set_files(config.tester_profiles_dir))
    files.push_back(Json{{"name", e.name},
                         {"param_count", e.param_count},
                         {"path", e.path},
                         {"sweep_count", e.sweep_count}});
  return json_result(Json{{"set_files", std::move(files)}}, false);
}

}  // namespace pellonex::tools::handlers::setfiles
