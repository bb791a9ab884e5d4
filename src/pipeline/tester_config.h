// What the Strategy Tester is told before a run: the tester INI handed to
// terminal64.exe on its command line, the [Tester] section of the
// terminal's own config/terminal.ini, and the reset of a previous
// optimization in that file.
//
// The functions take the configuration and the run's parameters
// explicitly; the backtest pipeline calls them in this order: the clean
// step (`reset_optimization_mode`, unless cleaning is skipped), then
// `build_backtest_ini` (written to <prefix>/drive_c/backtest_config.ini)
// and `update_terminal_ini`.
//
// Every value written into an INI line (expert, symbol, timeframe, dates,
// .set path, report id and the account settings) is refused with an Error
// when it holds a line break: such a value would otherwise add lines of its
// own to the terminal's configuration.
#pragma once

#include "models/config.h"
#include "models/report.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellonex::pipeline {

// The compiled expert relative to MQL5/Experts: "E\E.ex5" when experts_dir
// holds E/E.ex5 or E/E.mq5 (the expert has its own folder), else "E.ex5".
std::string expert_relative_path(const Config& config, std::string_view expert);

// Throws Error naming the first value that holds a "\n" or "\r".
void check_ini_values(const Config& config, const BacktestParams& params, std::string_view report_id);

// The text of backtest_config.ini (UTF-8, "\n" line ends): an optional
// [Common] section with the configured login and server (only when both
// are set), then the [Tester] section of the run. Fails only through
// `check_ini_values`.
std::string build_backtest_ini(const Config& config, const BacktestParams& params, std::string_view report_id);

// A tester date "YYYY.MM.DD" as Unix seconds of 00:00 UTC that day. Pieces
// between the dots that are not unsigned numbers are skipped. Errors:
// "Invalid date format: {}" (not three numbers), "Invalid date: {}" (not a
// calendar date).
std::int64_t date_str_to_unix(std::string_view date);

// The terminal.ini Period of a timeframe: M1 1, M5 5, M15 15, M30 30,
// H1 60, H4 240, D1 1440, anything else 5.
int timeframe_minutes(std::string_view timeframe);

// terminal_dir/config/terminal.ini; throws "MT5 directory not configured".
std::string terminal_ini_path(const Config& config);

// The folder the tester loads ExpertParameters from: tester_profiles_dir,
// else terminal_dir/MQL5/Profiles/Tester; throws "MT5 directory not
// configured" when neither is set.
std::string tester_profiles_dir(const Config& config);

// The seventeen [Tester] keys of a run, in the order they are appended
// when the section lacks them.
std::vector<std::pair<std::string, std::string>> tester_section_values(const Config& config,
                                                                        const BacktestParams& params,
                                                                        std::string_view report_id);

// The text step of `update_terminal_ini`: sets `values` in the first
// [Tester] section of `text` (in place where a key is present, the rest at
// the end of that section), leaves every other line as it was (line ends
// become "\n"), and appends `trailer` at the very end.
std::string rewrite_tester_section(std::string_view text, std::vector<std::pair<std::string, std::string>> values,
                                   std::string_view trailer);

// Rewrites the [Tester] section of terminal.ini for the run and appends an
// "ExpertParameters={}" line when the run has a .set file. The file is read
// as UTF-16LE after FF FE (each surrogate unit becomes "?") or as UTF-8,
// and written back whole as FF FE + UTF-16LE. A missing or unreadable file
// counts as empty. Errors: "MT5 directory not configured", the date errors
// (before anything is written), a line break in a value, the file system's
// error on writing.
void update_terminal_ini(const Config& config, const BacktestParams& params, std::string_view report_id);

// The clean-stage edit of terminal.ini: "OptMode=-1" becomes "OptMode=0"
// and every "LastOptimization=1" is removed, in the file's own encoding
// (UTF-16LE when it starts with FF FE or FE FF, the mark kept; else UTF-8).
// A missing file is left alone. Errors: "MT5 directory not configured", the
// file system's error on reading or writing.
void reset_optimization_mode(const Config& config);

}  // namespace pellonex::pipeline
