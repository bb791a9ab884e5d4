#include "tools/handlers/experts.h"

#include "compile/mql_compiler.h"
#include "compile/project_files.h"
#include "pipeline/clock.h"
#include "support/dir_walk.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/with_extension.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

#include <algorithm>
#include <chrono>

namespace pellonex::tools::handlers::experts {
namespace {

// Files down to Experts/a/b/x.mq5 are listed; nothing deeper.
constexpr int kListingDepth = 3;

// How long compile_ea lets MetaEditor run before stopping it. It runs on the
// pipeline's clock, so PELLONEX_TIME_SCALE shortens it like the waits of a
// backtest.
constexpr std::chrono::milliseconds kCompileTimeout = std::chrono::seconds(300);

// The name is kept beside the entry so that sorting compares plain strings, without looking into
// the JSON.
struct ProgramFile {
  std::string name;
  Json entry;
};

// Every file under `folder` whose stem contains `needle` (already lower-cased)
// when one is given, in walk order; `kind` ("custom" for indicators) goes
// into the entry's "type" when given.
std::vector<ProgramFile> program_files(const std::optional<std::string>& folder,
                                       const std::optional<std::string>& needle, const char* kind = nullptr) {
  std::vector<ProgramFile> found;
  // A folder that is not configured gives an empty list, not an error, so listings answer with
  // count 0.
  if (!folder) return found;
  for (const WalkEntry& w : walk_dir(*folder, kListingDepth)) {
    // Anything but a regular file is passed over, so a folder whose name fits the filter is not
    // listed.
    if (!is_regular_file(w.path)) continue;
    auto stem = path_stem(w.path);
    if (!stem) continue;
    std::string name = utf8_lossy(*stem);
    // Only a lower-cased copy is compared; the entry keeps the file's spelling. With the needle
    // macd, MyMACD.mq5 is kept and listed as MyMACD.
    if (needle && !contains(to_lower(name), *needle)) continue;
    // The extension does not filter: Grid.mq5 and Grid.ex5 give two entries named Grid, the first
    // with compiled false and the second with true, and both add to the count.
    Json entry = {{"compiled", path_extension(w.path) == "ex5"}, {"name", name}, {"path", utf8_lossy(w.path)}};
    if (kind) entry["type"] = kind;
    // The name can be moved because the entry was built with its own copy.
    found.push_back({std::move(name), std::move(entry)});
  }
  return found;
}

// Sorted by name in byte order; the sort is stable so a source and its
// compiled program keep the walk's order between them, and a custom
// indicator stays ahead of the built-in one of the same name.
Json sorted_entries(std::vector<ProgramFile> found) {
  // Byte order puts capitals before small letters, so Zigzag comes ahead of adx.
  std::stable_sort(found.begin(), found.end(),
                   [](const ProgramFile& a, const ProgramFile& b) { return a.name < b.name; });
  Json list = Json::array();
  for (ProgramFile& f : found) list.push_back(std::move(f.entry));
  return list;
}

Json list_program_files(const std::optional<std::string>& folder, const std::optional<std::string>& needle) {
  return sorted_entries(program_files(folder, needle));
}

// The terminal's own indicators, which have no file in MQL5/Indicators.
constexpr std::string_view kBuiltinIndicators[] = {
    "Accelerator", "Accumulation", "ADX", "Alligator", "AO",        "ATR",        "Bands",
    "Bears",       "Bulls",        "CCI", "DeMarker",  "Envelopes", "Force",      "Fractals",
    "Gator",       "Ichimoku",     "MA",  "MACD",      "MFI",       "Momentum",   "OBV",
    "OsMA",        "RSI",          "RVI", "SAR",       "StdDev",    "Stochastic", "WPR"};

Json indicator_entries(const Config& config, const std::optional<std::string>& needle, const Json& args) {
  std::vector<ProgramFile> found = program_files(config.indicators_dir, needle, "custom");
  // Built-ins are added only on request, and after the files: the stable sort relies on that order
  // when a custom RSI meets the built-in one.
  if (arg_bool(args, "include_builtin").value_or(false)) {
    for (std::string_view builtin : kBuiltinIndicators) {
      std::string name(builtin);
      if (needle && !contains(to_lower(name), *needle)) continue;
      Json entry = {{"compiled", true}, {"name", name}, {"path", nullptr}, {"type", "builtin"}};
      found.push_back({std::move(name), std::move(entry)});
    }
  }
  return sorted_entries(std::move(found));
}

// Where compile_ea looks for an expert given by name: the working folder
// first, then the Experts folder's own sub-folder, then the folder itself.
std::optional<std::string> find_expert_source(const Config& config, const std::string& expert) {
  // For Grid the order is Grid.mq5, then Grid/Grid.mq5 and Grid.mq5 under the Experts folder; the
  // last two are tried only when that folder is configured. The first path found wins.
  std::vector<std::string> candidates = {with_extension(expert, "mq5")};
  if (config.experts_dir) {
    candidates.push_back(path_join(path_join(*config.experts_dir, expert), expert + ".mq5"));
    candidates.push_back(path_join(*config.experts_dir, expert + ".mq5"));
  }
  for (const std::string& c : candidates)
    if (path_exists(c)) return utf8_lossy(c);
  return std::nullopt;
}

// Carries a failure in an ordinary answer with the failure flag set, instead of an exception.
Json soft_failure(const std::string& error) { return json_result(Json{{"error", error}, {"success", false}}, true); }

Json copy_to_project(const Config& config, const Json& args, std::string_view fallback_stem) {
  const std::string source = require_path(args, "source_path", "source_path is required");
  // The copy replaces a file of the same name in the project.
  const std::optional<std::string> target_name = strict_path(args, "target_name");
  const std::string folder = project_folder(config);
  try {
    ProjectCopy copy = copy_into_project(folder, source, target_name, fallback_stem);
    return json_result(Json{{"bytes_copied", copy.bytes_copied},
                            {"destination", utf8_lossy(copy.destination)},
                            {"source", source},
                            {"success", true}},
                       false);
  } catch (const Error& e) {
    return soft_failure(e.what());
  }
}

// Brings a filter into the lower case program_files expects, and keeps an absent one absent, which
// lists everything.
std::optional<std::string> lowered(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return to_lower(*text);
}

Json listing(const std::optional<std::string>& folder, const Json& args, const char* list_key) {
  Json list = list_program_files(folder, lowered(arg_string(args, "filter")));
  // The braces evaluate left to right, so the size is read before the list is moved out. With the
  // list placed first, the count would be taken from a moved-from value.
  return Json{{"count", list.size()}, {list_key, std::move(list)}, {"success", true}};
}

Json search(const std::optional<std::string>& folder, const Json& args) {
  // Unlike the optional filter of a listing, the pattern has to be there. It is lower-cased for
  // matching but returned as the client wrote it.
  std::string pattern = require_string(args, "pattern", "pattern is required");
  Json list = list_program_files(folder, to_lower(pattern));
  return Json{{"count", list.size()}, {"matches", std::move(list)}, {"pattern", pattern}, {"success", true}};
}

}  // namespace

Json handle_list_experts(const Config& config, const Json& args) {
  return json_result(listing(config.experts_dir, args, "experts"), false);
}

Json handle_list_scripts(const Config& config, const Json& args) {
  Json answer = listing(config.scripts_dir, args, "scripts");
  // Null tells a folder that is not configured from one that is configured but holds no match;
  // both give count 0.
  answer["scripts_dir"] = config.scripts_dir ? Json(*config.scripts_dir) : Json(nullptr);
  return json_result(answer, false);
}

Json handle_search_experts(const Config& config, const Json& args) {
  return json_result(search(config.experts_dir, args), false);
}

Json handle_search_scripts(const Config& config, const Json& args) {
  return json_result(search(config.scripts_dir, args), false);
}

Json handle_list_indicators(const Config& config, const Json& args) {
  // The whole args go along because indicator_entries reads include_builtin from them.
  Json list = indicator_entries(config, lowered(arg_string(args, "filter")), args);
  return json_result(Json{{"count", list.size()},
                          {"custom_dir", config.indicators_dir ? Json(*config.indicators_dir) : Json(nullptr)},
                          {"indicators", std::move(list)},
                          {"success", true}},
                     false);
}

Json handle_search_indicators(const Config& config, const Json& args) {
  std::string pattern = require_string(args, "pattern", "pattern is required");
  // include_builtin applies to a search as well: without it, a pattern of rsi finds custom files
  // only.
  Json list = indicator_entries(config, to_lower(pattern), args);
  return json_result(
      Json{{"count", list.size()}, {"matches", std::move(list)}, {"pattern", pattern}, {"success", true}}, false);
}

Json handle_compile_ea(const Config& config, const Json& args) {
  // A compilation replaces the expert's program, so a wrong-typed name is
  // refused rather than passed over for the other one.
  std::string source;
  if (auto path = strict_path(args, "expert_path")) {
    source = *path;
  } else if (auto expert = strict_path(args, "expert")) {
    auto found = find_expert_source(config, *expert);
    if (!found) return soft_failure(fmt::format("Cannot find {}.mq5 in MT5 Experts dir or current directory", *expert));
    source = *found;
  } else {
    throw Error("Either 'expert' or 'expert_path' is required");
  }

  const MqlCompiler compiler(config.clone());
  CompileResult r;
  try {
    r = compiler.compile(source, pipeline::Clock::process().real(kCompileTimeout));
  } catch (const std::exception& e) {
    return soft_failure(fmt::format("Compilation failed: {}", e.what()));
  }
  // The staging folder stays while the answer names the .ex5 in it (the next
  // compilation of the stem removes it); one that holds no .ex5 is of no use.
  if (!r.binary_path) compiler.remove_staging(r);
  return json_result(Json{{"binary_path", r.binary_path ? Json(utf8_lossy(*r.binary_path)) : Json(nullptr)},
                          {"binary_size_bytes", r.binary_size},
                          {"error_list", r.errors},
                          {"errors", r.errors.size()},
                          {"files_synced", r.files_synced},
                          {"success", r.success},
                          {"warning_list", r.warnings},
                          {"warnings", r.warnings.size()}},
                     !r.success);
}

Json handle_copy_indicator_to_project(const Config& config, const Json& args) {
  // The last argument is the fallback stem handed to copy_into_project, the only difference from
  // the script handler below.
  return copy_to_project(config, args, "indicator");
}

Json handle_copy_script_to_project(const Config& config, const Json& args) {
  return copy_to_project(config, args, "script");
}

}  // namespace pellonex::tools::handlers::experts
