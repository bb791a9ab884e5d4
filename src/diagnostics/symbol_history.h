// Whether the terminal holds local price history for a symbol over a date
// range: the yearly history files (Bases/<server>/history/<symbol>/<year>.hcc)
// against the years of the requested dates.
#pragma once

#include "models/config.h"
#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellonex::diagnostics {

struct HistoryScan {
  std::uint64_t files = 0;  // every .hcc entry, year-named or not
  std::optional<std::int32_t> first_year;
  std::optional<std::int32_t> last_year;
};

// Totals the history files of `symbol` over the server folders of <T>/Bases
// named `server` (all of them when it is empty). Throws Error with the OS's
// text when a folder that exists cannot be listed.
HistoryScan scan_symbol_history(const std::optional<std::string>& terminal_dir, const std::string& server,
                                const std::string& symbol);

// The year of a "YYYY.MM.DD" date (three signed 32-bit numbers); none for
// any other text.
std::optional<std::int32_t> dotted_date_year(std::string_view date);

struct SymbolDataStatus {
  std::string symbol, from_date, to_date;
  std::string server;  // the active account's server, empty without one
  bool available = false;
  std::vector<std::string> available_symbols;  // filled when not available
  HistoryScan history;
  std::vector<std::string> warnings;
  bool has_sufficient_data = false;
};

SymbolDataStatus check_symbol_data(const Config& config, const std::string& symbol, const std::string& from_date,
                                   const std::string& to_date);
Json to_json(const SymbolDataStatus& status);

}  // namespace pellonex::diagnostics
