#include "tools/handlers/experts.h"

#include "support/dir_walk.h"
#include "support/paths.h"
#include "support/text.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

#include <algorithm>

namespace pellonex::tools::handlers::experts {
namespace {

// Files down to Experts/a/b/x.mq5 are listed; nothing deeper.
constexpr int kListingDepth = 3;

struct ProgramFile {
  std::string name;
  Json entry;
};

// Every file under `folder` whose stem contains `needle` (already lower-cased)
// when one is given, sorted by stem in byte order; the sort is stable so a
// source and its compiled program keep the walk's order between them.
Json list_program_files(const std::optional<std::string>& folder, const std::optional<std::string>& needle) {
  std::vector<ProgramFile> found;
  if (folder) {
    for (const WalkEntry& w : walk_dir(*folder, kListingDepth)) {
      if (!is_regular_file(w.path)) continue;
      auto stem = path_stem(w.path);
      if (!stem) continue;
      std::string name = utf8_lossy(*stem);
      if (needle && !contains(to_lower(name), *needle)) continue;
      Json entry = {{"compiled", path_extension(w.path) == "ex5"}, {"name", name}, {"path", utf8_lossy(w.path)}};
      found.push_back({std::move(name), std::move(entry)});
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const ProgramFile& a, const ProgramFile& b) { return a.name < b.name; });
  Json list = Json::array();
  for (ProgramFile& f : found) list.push_back(std::move(f.entry));
  return list;
}

std::optional<std::string> lowered(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return to_lower(*text);
}

Json listing(const std::optional<std::string>& folder, const Json& args, const char* list_key) {
  Json list = list_program_files(folder, lowered(arg_string(args, "filter")));
  return Json{{"count", list.size()}, {list_key, std::move(list)}, {"success", true}};
}

Json search(const std::optional<std::string>& folder, const Json& args) {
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
  answer["scripts_dir"] = config.scripts_dir ? Json(*config.scripts_dir) : Json(nullptr);
  return json_result(answer, false);
}

Json handle_search_experts(const Config& config, const Json& args) {
  return json_result(search(config.experts_dir, args), false);
}

Json handle_search_scripts(const Config& config, const Json& args) {
  return json_result(search(config.scripts_dir, args), false);
}

}  // namespace pellonex::tools::handlers::experts
