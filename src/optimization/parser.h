// The Strategy Tester's optimization report: one row per pass with its
// result figures and the input values it ran with, as an HTML table or an
// Excel 2003 XML spreadsheet, in UTF-8 or UTF-16.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex::optimization {

// One report row: column key to cell text.
using RowMap = std::map<std::string, std::string>;

struct OptimizationPass {
  std::uint32_t pass = 0;
  double profit = 0;
  std::uint32_t total_trades = 0;
  double profit_factor = 0;
  double expected_payoff = 0;
  double drawdown_pct = 0;
  // The row's other columns, usually the expert's inputs.
  std::map<std::string, std::string> params;
  // The symbol of a pass of an optimization over symbols; none when the
  // report has no symbol column.
  std::optional<std::string> symbol;
  // The row's "sharpe_ratio", kept only for choosing the best pass.
  double sharpe_rank = 0;

  Json to_json() const;
};

class OptimizationParser {
 public:
  // The passes of a report file, in report order.
  static std::vector<OptimizationPass> parse_file(const std::string& path);
  // A pass, or none when a required column is missing or does not parse.
  static std::optional<OptimizationPass> row_to_pass(const RowMap& row);
  // The same, moving the row's input entries into the pass's params.
  static std::optional<OptimizationPass> row_to_pass(RowMap&& row);
  // The best pass by "drawdown", "profit_factor", "sharpe" or (any other
  // text) "profit"; none for no passes.
  static const OptimizationPass* find_best_pass(const std::vector<OptimizationPass>& passes,
                                                std::string_view criterion);

  // The same choice among some of the passes: `candidates` are indices into
  // `passes` in ascending order, and so is the answer.
  static std::optional<std::size_t> best_pass_index(const std::vector<OptimizationPass>& passes,
                                                    const std::vector<std::size_t>& candidates,
                                                    std::string_view criterion);
  // Indices of at most `top` candidates, largest profit first (ties keep
  // report order, a profit that is not a number goes last).
  static std::vector<std::size_t> top_indices_by_profit(const std::vector<OptimizationPass>& passes,
                                                        const std::vector<std::size_t>& candidates, std::size_t top);
};

// A report read once for ranking: the figures of every pass at once, the
// params of a pass when asked for. A spreadsheet in the terminal's plain
// form is read straight off the file's text a piece at a time; the params
// are made only for the few passes an answer shows. In UTF-8 a pass's row
// is read again for them from the file as it was opened (the next
// optimization may be rewriting it: a file that has changed since fails
// with "{path} changed while it was being read"); in UTF-16, whose decoded
// text has no place in the file, from the texts of its input columns kept
// as it was read. Other reports are read whole. A file whose size changes
// while it is read fails with "{path} changed while it was being read".
class OptimizationReport {
 public:
  // `piece`: the size of the pieces a plain spreadsheet is read in; small
  // ones are for tests.
  static OptimizationReport of_file(const std::string& path, std::size_t piece = std::size_t{1} << 20);
  static OptimizationReport of_job(std::string_view job_id);

  OptimizationReport(OptimizationReport&&) noexcept;
  OptimizationReport& operator=(OptimizationReport&&) noexcept;
  ~OptimizationReport();

  // Every pass in report order, its params possibly not filled in.
  const std::vector<OptimizationPass>& passes() const { return passes_; }
  // The pass at `index` with its params.
  OptimizationPass pass_with_params(std::size_t index) const;

 private:
  struct Source;
  OptimizationReport();

  std::vector<OptimizationPass> passes_;
  std::unique_ptr<Source> source_;  // for the params of a plain spreadsheet
};

}  // namespace pellonex::optimization
