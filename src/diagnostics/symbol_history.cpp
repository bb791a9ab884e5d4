/*
 * Decides whether the yearly history files of a symbol cover a requested span. The check first
 * asks the configuration for the active account's symbols and stops with that list when the symbol
 * is not among them. Otherwise a scan of the server folders counts files and widens a first and a
 * last year, and the requested years are compared with these two bounds alone. The JSON has a
 * different set of keys for each of the two outcomes.
 */
#include "diagnostics/symbol_history.h"

#include "support/fs.h"
#include "support/numbers.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>

#include <fmt/format.h>

namespace pellonex::diagnostics {
namespace {

bool is_history_file(const std::string& name) { return path_extension(name) == std::optional<std::string>("hcc"); }

// "2021.hcc" names the year 2021 (every trailing ".hcc" goes).
std::optional<std::int32_t> history_file_year(std::string_view name) {
  while (ends_with(name, ".hcc")) name.remove_suffix(4);
  return parse_i32(name);
}

// The first year seen sets both bounds, so they are either both present or both empty. Later code
// relies on this when it tests first_year alone and then dereferences last_year.
void widen(HistoryScan& scan, std::int32_t year) {
  scan.first_year = scan.first_year ? std::min(*scan.first_year, year) : year;
  scan.last_year = scan.last_year ? std::max(*scan.last_year, year) : year;
}

std::int32_t years_available(const HistoryScan& scan) {
  if (!scan.first_year || !scan.last_year) return 0;
  // Signed 32-bit arithmetic, wrapping as such.
  const std::int64_t span = static_cast<std::int64_t>(*scan.last_year) - *scan.first_year + 1;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(span));
}

}  // namespace

HistoryScan scan_symbol_history(const std::optional<std::string>& terminal_dir, const std::string& server,
                                const std::string& symbol) {
  HistoryScan scan;
  if (!terminal_dir) return scan;
  const std::string bases = path_join(*terminal_dir, "Bases");
  if (!path_exists(bases)) return scan;
  for (const DirEntry& server_dir : list_dir(bases)) {
    // With an empty server name the files of several servers add up in the same totals and bounds.
    if (!server.empty() && utf8_lossy(server_dir.name) != server) continue;
    const std::string history = path_join(path_join(server_dir.path, "history"), symbol);
    if (!path_exists(history)) continue;
    for (const DirEntry& e : list_dir(history)) {
      if (!is_history_file(e.name)) continue;
      ++scan.files;
      // A file whose name is not a number has already been counted but leaves the bounds alone.
      if (auto year = history_file_year(e.name)) widen(scan, *year);
    }
  }
  return scan;
}

std::optional<std::int32_t> dotted_date_year(std::string_view date) {
  const auto pieces = split(date, '.');
  if (pieces.size() != 3) return std::nullopt;
  // All three pieces must be numbers although only the first is returned. Their ranges are not
  // tested: "2021.13.40" gives 2021, "2021.xx.01" gives none.
  for (std::string_view piece : pieces)
    if (!parse_i32(piece)) return std::nullopt;
  return parse_i32(pieces[0]);
}

SymbolDataStatus check_symbol_data(const Config& config, const std::string& symbol, const std::string& from_date,
                                   const std::string& to_date) {
  SymbolDataStatus s;
  s.symbol = symbol;
  s.from_date = from_date;
  s.to_date = to_date;
  if (auto account = config.current_account()) s.server = account->server;
  auto symbols = config.discover_symbols_for_active_account();
  s.available = std::find(symbols.begin(), symbols.end(), symbol) != symbols.end();
  if (!s.available) {
    // Moving the list is fine here because the search in it is over and the function returns next.
    s.available_symbols = std::move(symbols);
    return s;
  }

  s.history = scan_symbol_history(config.terminal_dir, s.server, symbol);
  bool acceptable = true;
  const auto from_year = dotted_date_year(from_date);
  // Without a readable start year or a year-named file no years are compared, and the verdict
  // rests on the file count alone.
  if (from_year && s.history.first_year) {
    const std::int32_t first = *s.history.first_year, last = *s.history.last_year;
    // With files for 2019 to 2022, a request from 2018 to 2023 collects both warnings, and either
    // one alone makes the range unacceptable.
    acceptable = *from_year >= first;
    if (*from_year < first)
      s.warnings.push_back(fmt::format("Requested start year {} is before available data start {}", *from_year, first));
    const auto to_year = dotted_date_year(to_date);
    if (to_year && *to_year > last) {
      s.warnings.push_back(fmt::format("Requested end year {} is after available data end {}", *to_year, last));
      acceptable = false;
    }
  }
  s.has_sufficient_data = acceptable && s.history.files > 0;
  return s;
}

Json to_json(const SymbolDataStatus& s) {
  if (!s.available)
    return Json{
        {"available_symbols", s.available_symbols},
        {"error", fmt::format("Symbol '{}' not available for server '{}'", s.symbol, s.server)},
        {"has_sufficient_data", false},
        {"suggestion", "Use get_active_account to see available symbols for this account"},
        {"symbol", s.symbol},
    };
  const HistoryScan& h = s.history;
  return Json{
      {"data_range", h.first_year ? fmt::format("{}.01.01 - {}.12.31", *h.first_year, *h.last_year) : "unknown"},
      {"has_sufficient_data", s.has_sufficient_data},
      {"hcc_files_count", h.files},
      {"requested_range", {{"from", s.from_date}, {"to", s.to_date}}},
      {"server", s.server},
      {"suggestion", s.has_sufficient_data ? "Data range is sufficient for backtest"
                                           : "Consider downloading more history in MT5 or adjusting date range"},
      {"symbol", s.symbol},
      {"warnings", s.warnings.empty() ? Json(nullptr) : Json(s.warnings)},
      {"years_available", years_available(h)},
  };
}

}  // namespace pellonex::diagnostics
