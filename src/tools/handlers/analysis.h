// The analysis and deal tools: the deal analytics, deal listings and the
// baseline comparison over one report folder.
//
// Every tool reads "report_dir" first ("report_dir is required" when it is
// not a string), reads the folder anew on each call and writes nothing,
// except analyze_report, which replaces the folder's analysis.json. The
// session's Config is accepted for the routing contract and not read.
#pragma once

#include "models/config.h"
#include "support/json.h"

namespace pellonex::tools::handlers::analysis {

// The analytics of analysis.json, all or those named in "analytics";
// rewrites analysis.json with them.
Json handle_analyze_report(const Config& config, const Json& args);

// One analytic of analysis.json each.
Json handle_analyze_monthly_pnl(const Config& config, const Json& args);
Json handle_analyze_drawdown_events(const Config& config, const Json& args);
Json handle_analyze_top_losses(const Config& config, const Json& args);
Json handle_analyze_loss_sequences(const Config& config, const Json& args);
Json handle_analyze_position_pairs(const Config& config, const Json& args);
Json handle_analyze_direction_bias(const Config& config, const Json& args);
Json handle_analyze_streaks(const Config& config, const Json& args);
Json handle_analyze_concurrent_peak(const Config& config, const Json& args);

// The run's metrics.json beside the Baseline file "config/baseline.json"
// of the working folder.
Json handle_compare_baseline(const Config& config, const Json& args);

// Closed deals, filtered or searched, newest first.
Json handle_list_deals(const Config& config, const Json& args);
Json handle_search_deals_by_comment(const Config& config, const Json& args);
Json handle_search_deals_by_magic(const Config& config, const Json& args);

// The extended analytics, one each.
Json handle_analyze_profit_distribution(const Config& config, const Json& args);
Json handle_analyze_time_performance(const Config& config, const Json& args);
Json handle_analyze_hold_time_distribution(const Config& config, const Json& args);
Json handle_analyze_layer_performance(const Config& config, const Json& args);
Json handle_analyze_volume_vs_profit(const Config& config, const Json& args);
Json handle_analyze_costs(const Config& config, const Json& args);
Json handle_analyze_efficiency(const Config& config, const Json& args);

}  // namespace pellonex::tools::handlers::analysis
