#include "tools/handlers/backtest.h"

#include "pipeline/progress.h"
#include "pipeline/tester_cache.h"
#include "support/paths.h"
#include "support/text.h"
#include "tools/handlers/args.h"
#include "tools/handlers/mod.h"

namespace pellonex::tools::handlers::backtest {
namespace {

// The configured cache folder when it names something that exists.
std::optional<std::string> existing_cache_dir(const Config& config) {
  if (!config.tester_cache_dir || !path_exists(*config.tester_cache_dir)) return std::nullopt;
  return config.tester_cache_dir;
}

}  // namespace

Json handle_run_backtest(const Config& config, const Json& args) {
  (void)config;
  require_string(args, "expert", "expert is required");
  return tool_result("run_backtest is not available yet", true);
}

Json handle_get_backtest_status(const Config&, const Json& args) {
  // Without a folder the call reads "latest" under the working folder, which
  // nothing creates; the answer then says "not_started".
  std::string report_dir = arg_string(args, "report_dir").value_or("latest");
  Json answer = {{"report_dir", report_dir}, {"status", pipeline::progress_status(report_dir)}, {"success", true}};
  return json_result(answer, false);
}

Json handle_clean_cache(const Config& config, const Json& args) {
  bool dry_run = arg_bool(args, "dry_run").value_or(false);
  std::uint64_t freed = 0;
  if (auto dir = existing_cache_dir(config)) freed = pipeline::remove_cache_files(*dir, dry_run);
  return json_result(Json{{"bytes_freed", freed}, {"dry_run", dry_run}, {"success", true}}, false);
}

Json handle_cache_status(const Config& config) {
  auto dir = existing_cache_dir(config);
  if (!dir) {
    return json_result(Json{{"cache_dir", ""}, {"success", true}, {"symbols", Json::array()}, {"total_bytes", 0}},
                       false);
  }
  pipeline::CacheUsage usage = pipeline::measure_cache(*dir);
  return json_result(Json{{"cache_dir", utf8_lossy(*dir)},
                          {"success", true},
                          {"symbols", usage.folders},
                          {"total_bytes", usage.total_bytes}},
                     false);
}

}  // namespace pellonex::tools::handlers::backtest
