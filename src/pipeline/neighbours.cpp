#include "pipeline/neighbours.h"

#include "support/error.h"

namespace pellonex::pipeline::neighbours {
namespace {
[[noreturn]] void missing(const char* what) { fail("{} is not available in this build", what); }
}  // namespace

Compiled compile(const Config&, const std::string&) { missing("MetaEditor compilation"); }
void reset_optimization_mode(const Config&) { missing("terminal.ini editing"); }
std::string build_backtest_ini(const Config&, const BacktestParams&, std::string_view) { missing("tester INI"); }
void update_terminal_ini(const Config&, const BacktestParams&, std::string_view) { missing("terminal.ini editing"); }
std::string expert_relative_path(const Config&, std::string_view expert) { return std::string(expert) + ".ex5"; }
bool is_mt5_running() { return false; }
bool stop_mt5() { return false; }
Launch build_wine_launch(const std::string&, const std::string&) { missing("Wine launch"); }
Extracted extract(const std::string&, const std::string&) { missing("report extraction"); }

}  // namespace pellonex::pipeline::neighbours
